// Connects with node's ws (offering permessage-deflate), sends one message and prints what comes back.
const WebSocket = require('ws');
const ws = new WebSocket(process.argv[2], { perMessageDeflate: true });
ws.on('upgrade', (res) => console.log('extensions=' + (res.headers['sec-websocket-extensions'] || '')));
ws.on('open', () => ws.send('hello from node'));
ws.on('message', (data) => { console.log('got=' + data.toString()); ws.close(); });
ws.on('close', () => process.exit(0));
ws.on('error', (e) => { console.log('error=' + e.message); process.exit(1); });
