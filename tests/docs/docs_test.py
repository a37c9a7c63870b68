#!/usr/bin/env python3
"""The README and the guide as a reader meets them: every link between their pages reaches a
page and a heading that exist, and the commands they give that need neither an instrument nor
a display run as written, against the programs of the build tree.

    docs_test.py SOURCE_DIR PROGRAM_DIR...
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

# The commands the documents give that are run here: each as the documents write it, its exit
# status, and what its output or its folder must then hold (what the documents say of it).
# Anything that needs an instrument, a display, a running panel, root or a build is left out.
RUNNABLE = [
    dict(cmd='telvis --help', out=['--port N=DEVICE', 'ports.conf', 'help text: ']),
    dict(cmd='telvis --version', out=['telvis ']),
    dict(cmd='telvis-ctl --version', out=['telvis-ctl ']),
    dict(cmd='telvis-ctl --help', out=['press NAME', 'controls']),
    dict(cmd='telvis-ctl controls', out=['SYN', 'GRAT_UP_COM', 'RIGHT_AUD_DWN']),
    dict(cmd='telvis-emulator --help', out=['--link PATH']),
    dict(cmd='openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj /CN=rack1.plant.example'
             ' -addext subjectAltName=DNS:rack1.plant.example -keyout key.pem -out cert.pem',
         makes=['key.pem', 'cert.pem']),
]
# The programs of the project: these must come from the build tree, never from an installed copy.
OWN = {'telvis', 'telvis-headless', 'telvis-ctl', 'telvis-emulator'}


def pages(source):
    return [source / 'README.md'] + sorted((source / 'docs' / 'guide').glob('*.md'))


def slug(heading):
    """The anchor a Markdown renderer gives a heading."""
    text = re.sub(r'[`*]', '', heading.strip().lower())
    return re.sub(r'[^\w\- ]', '', text).replace(' ', '-')


def broken_links(files):
    anchors = {f.resolve(): {slug(h) for h in re.findall(r'^#+ (.*)$', f.read_text(), re.M)}
               for f in files}
    broken = []
    for f in files:
        for target in re.findall(r'\]\(([^)\s]+)\)', f.read_text()):
            if re.match(r'[a-z]+:', target):
                continue  # another site's address
            path, _, fragment = target.partition('#')
            page = (f.parent / path).resolve() if path else f.resolve()
            if not page.exists():
                broken.append(f'{f.name}: {target}: no such file')
            elif fragment and fragment not in anchors.get(page, set()):
                broken.append(f'{f.name}: {target}: no such heading')
    return broken


def written_commands(files):
    """Every command line of a code block (a line continued by a backslash joined to the next)
    and every inline code span, with their blanks made single."""
    found = set()
    for f in files:
        text = f.read_text()
        for block in re.findall(r'(?:^(?: {4}|\t).*\n?)+', text, re.M):
            for line in re.sub(r'\\\n\s*', ' ', block).splitlines():
                found.add(' '.join(line.split()))
        for span in re.findall(r'`([^`]+)`', text):
            found.add(' '.join(span.split()))
    return found


def main():
    source = Path(sys.argv[1])
    program_dirs = [str(Path(d).resolve()) for d in sys.argv[2:]]
    files = pages(source)
    faults = broken_links(files)

    written = written_commands(files)
    env = {k: v for k, v in os.environ.items()
           if k not in ('DISPLAY', 'WAYLAND_DISPLAY', 'XDG_CONFIG_HOME', 'XDG_RUNTIME_DIR')}
    env['PATH'] = os.pathsep.join(program_dirs + [os.environ.get('PATH', '/usr/bin:/bin')])
    for case in RUNNABLE:
        cmd = case['cmd']
        if cmd not in written:
            faults.append(f'{cmd!r}: no longer in the README or the guide; update this list')
            continue
        program = shutil.which(cmd.split()[0], path=env['PATH'])
        if cmd.split()[0] in OWN and (not program or
                                      str(Path(program).parent) not in program_dirs):
            faults.append(f'{cmd!r}: {cmd.split()[0]} is not in the build tree ({program})')
            continue
        with tempfile.TemporaryDirectory() as home:
            env['HOME'] = home
            try:
                run = subprocess.run(['bash', '-c', cmd], cwd=home, env=env, timeout=60,
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True)
            except subprocess.TimeoutExpired:
                faults.append(f'{cmd!r}: did not end within 60 s')
                continue
            output = run.stdout + run.stderr
            if run.returncode != 0:
                faults.append(f'{cmd!r}: exit status {run.returncode}\n{output}')
                continue
            for text in case.get('out', []):
                if text not in output:
                    faults.append(f'{cmd!r}: its output lacks {text!r}\n{output}')
            for name in case.get('makes', []):
                if not (Path(home) / name).is_file():
                    faults.append(f'{cmd!r}: made no {name}')
        print(f'ran: {cmd}')

    for fault in faults:
        print('FAIL', fault)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
