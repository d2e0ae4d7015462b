// A real EventSource client that follows the management server's event stream through a
// small TCP relay. Once it has seen a given number of events the relay cuts every
// connection, as a network failure would; the client reconnects by itself with
// Last-Event-ID. Talks to the test that runs it one line at a time:
//   out "cut"           the connection was cut after the given count of events
//   out "resumed ID"    the client came back, sending Last-Event-ID: ID
//   out "seen N"        N events seen in all (after the reconnection)
//   out "events IDS"    every event id received, in order, then the script ends
// Usage: node resume.mjs SERVER_PORT CUT_AFTER TOTAL
import net from 'node:net';
import { EventSource } from 'eventsource';

const [serverPort, cutAfter, total] = process.argv.slice(2).map(Number);
const deadline = setTimeout(() => fail('timed out'), 60000);

function fail(why) {
  console.log(`error ${why}`);
  process.exit(1);
}

// Every client-side and server-side socket of the relay, so that a cut can close them all.
const sockets = new Set();
let connections = 0;
const relay = net.createServer((client) => {
  const upstream = net.connect(serverPort, '127.0.0.1');
  connections += 1;
  const reconnection = connections > 1;
  for (const socket of [client, upstream]) {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
  }
  client.once('data', (head) => {
    const lastEventId = /^last-event-id:\s*(.*?)\r$/im.exec(head.toString('latin1'));
    if (reconnection) {
      console.log(`resumed ${lastEventId ? lastEventId[1] : '(none)'}`);
    }
  });
  client.pipe(upstream);
  upstream.pipe(client);
});

relay.listen(0, '127.0.0.1', () => {
  const source = new EventSource(`http://127.0.0.1:${relay.address().port}/events/stream`);
  const ids = [];
  source.onerror = () => {};
  source.onmessage = (message) => {
    ids.push(message.lastEventId);
    const seq = JSON.parse(message.data)._seq;
    if (`${message.lastEventId}`.split(':')[1] !== `${seq}`) {
      fail(`id ${message.lastEventId} does not carry _seq ${seq}`);
    }
    if (ids.length === cutAfter) {
      for (const socket of sockets) {
        socket.destroy();
      }
      console.log('cut');
    } else if (ids.length > cutAfter && ids.length < total) {
      console.log(`seen ${ids.length}`);
    } else if (ids.length === total) {
      console.log(`events ${ids.join(' ')}`);
      source.close();
      relay.close();
      for (const socket of sockets) {
        socket.destroy();
      }
      clearTimeout(deadline);
    }
  };
});
