// One session of the official MCP SDK's client with the server an agent configuration names, as a coding agent
// holds it: connect (initialize), list the tools, call each one of the plan, close.
//
//   node session.mjs <agent config.json> <working folder> <plan.json>
//
// The config is an agent's JSON file whose "mcpServers" hold the "plix" entry; the plan is a list of
// {"name", "arguments"}. Prints one JSON object: the server's name and version, the tool names, every call's
// outcome and the wire messages in order ("> " sent, "< " received).
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const [configPath, cwd, planPath] = process.argv.slice(2);
const entry = JSON.parse(readFileSync(configPath, 'utf8')).mcpServers.plix;
const plan = JSON.parse(readFileSync(planPath, 'utf8'));

const wire = [];
const inner = new StdioClientTransport({ command: entry.command, args: entry.args ?? [], cwd, env: process.env, stderr: 'pipe' });
// The client sets its handlers on the transport; this one notes every message on the way.
const transport = {
  start: () => inner.start(),
  close: () => inner.close(),
  send: (message, options) => {
    wire.push('> ' + JSON.stringify(message));
    return inner.send(message, options);
  },
  setProtocolVersion: (version) => inner.setProtocolVersion?.(version),
  set onmessage(handler) {
    inner.onmessage = (message, extra) => {
      wire.push('< ' + JSON.stringify(message));
      handler(message, extra);
    };
  },
  set onclose(handler) { inner.onclose = handler; },
  set onerror(handler) { inner.onerror = handler; },
};

const client = new Client({ name: 'plix-e2e', version: '1.0.0' });
await client.connect(transport);
const listed = await client.listTools();
const calls = [];
for (const { name, arguments: args } of plan) {
  const result = await client.callTool({ name, arguments: args ?? {} });
  calls.push({ name, isError: result.isError === true, text: result.content.map((part) => part.text).join('\n') });
}
const pong = await client.ping();
await client.close();
process.stdout.write(JSON.stringify({
  server: client.getServerVersion(),
  instructions: client.getInstructions() ?? null,
  tools: listed.tools.map((tool) => tool.name),
  calls,
  pong,
  wire,
}) + '\n');
