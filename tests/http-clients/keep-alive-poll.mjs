// Polls the management server the way a dashboard does, with Node's own fetch, which keeps
// connections open for the next request unless an answer says "Connection: close". Runs LOOPS
// loops at once, each asking REQUESTS times in turn for /status, /events?since= and a missing
// route, and checks each status. Prints one line, "requests N failed F", then the first
// failures, and exits with 1 when any request failed.
// Usage: node keep-alive-poll.mjs SERVER_PORT LOOPS REQUESTS
const [port, loops, requests] = process.argv.slice(2).map(Number);
const targets = [
  ['/status', 200],
  ['/events?since=1', 200],
  ['/nothing', 404],
];

const failures = [];
let done = 0;

async function poll(loop) {
  for (let i = 0; i < requests; i += 1) {
    const [target, expected] = targets[(loop + i) % targets.length];
    try {
      const answer = await fetch(`http://127.0.0.1:${port}${target}`);
      await answer.text();
      if (answer.status !== expected) {
        failures.push(`${target}: status ${answer.status}`);
      }
    } catch (error) {
      failures.push(`${target}: ${error.cause?.code ?? error.cause?.message ?? error.message}`);
    }
    done += 1;
  }
}

await Promise.all(Array.from({ length: loops }, (_, loop) => poll(loop)));
console.log(`requests ${done} failed ${failures.length}`);
for (const failure of failures.slice(0, 10)) {
  console.log(failure);
}
process.exit(failures.length === 0 ? 0 : 1);
