/* Does nothing: what starting and ending a program costs at the least (the ctl bench). */
int main(void) {
    return 0;
}
