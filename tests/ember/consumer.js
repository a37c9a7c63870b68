// A real Ember+ consumer (npm's emberplus-connection) driven line by line: each line on stdin
// is one JSON request, each answer one JSON line on stdout, and a subscription's changes come
// as lines of their own ({"change": PATH, "value": V}). The test beside it (consumer_test.py)
// starts the panel and says what to do.
//
// usage: node consumer.js PORT
'use strict';
const readline = require('readline');
const { EmberClient, Model } = require('emberplus-connection');

const port = Number(process.argv[2]);
const client = new EmberClient('127.0.0.1', port, 5000);
client.on('error', (e) => say({ error: String(e) }));

function say(o) {
    process.stdout.write(JSON.stringify(o) + '\n');
}

// Every element under `node`, by path: what a control system shows of it.
function flatten(node, out) {
    const c = node.contents;
    const entry = { path: pathOf(node), type: c.type, identifier: c.identifier, description: c.description };
    if (c.type === Model.ElementType.Parameter) {
        Object.assign(entry, {
            value: c.value === undefined ? '(absent)' : c.value,
            parameterType: c.parameterType,
            access: c.access,
            minimum: c.minimum,
            maximum: c.maximum,
            enumMap: c.enumMap ? Array.from(c.enumMap.entries()) : undefined,
        });
    }
    if (c.type === Model.ElementType.Function) {
        entry.arguments = (c.args || []).map((a) => [a.name, a.type]);
    }
    out.push(entry);
    for (const child of Object.values(node.children || {})) flatten(child, out);
    return out;
}

function pathOf(node) {
    return node.parent ? pathOf(node.parent) + '.' + node.number : String(node.number);
}

async function element(path) {
    return client.getElementByPath(path);
}

const handlers = {
    async walk() {
        const root = await client.getDirectory(client.tree);
        await root.response;
        for (const node of Object.values(client.tree)) await client.expand(node);
        const out = [];
        for (const node of Object.values(client.tree)) flatten(node, out);
        return { tree: out };
    },
    async set({ path, value }) {
        const node = await element(path);
        const request = await client.setValue(node, value);
        const answer = await request.response;
        return { value: answer.contents.value };
    },
    async invoke({ path, args }) {
        const node = await element(path);
        const request = await client.invoke(node, ...args);
        const result = await request.response;
        return { success: result.success };
    },
    async subscribe({ path }) {
        const node = await element(path);
        await client.subscribe(node, (changed) => say({ change: path, value: changed.contents.value }));
        return {};
    },
};

(async () => {
    await client.connect();
    say({ connected: true });
    const lines = readline.createInterface({ input: process.stdin });
    for await (const line of lines) {
        const request = JSON.parse(line);
        try {
            say({ id: request.id, ...(await handlers[request.op](request)) });
        } catch (e) {
            say({ id: request.id, failed: String(e && e.message ? e.message : e) });
        }
    }
    await client.disconnect();
    process.exit(0);
})().catch((e) => {
    say({ failed: String(e) });
    process.exit(1);
});
