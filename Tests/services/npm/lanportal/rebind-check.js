// Opens the server in a real Chromium under two names that both resolve to this machine: a name
// an outsider controls (as after re-pointing it) and the machine's own ".local" name. Prints what
// each page saw as one JSON line.
//   node rebind-check.js PORT FOREIGN_NAME OWN_NAME PIN
const { withChromium, report } = require('./chromium');

const [port, foreignName, ownName, pin] = process.argv.slice(2);

async function visit(context, name) {
  const page = await context.newPage();
  page.setDefaultTimeout(20000);
  const origin = 'http://' + name + ':' + port;
  const response = await page.goto(origin + '/');
  const seen = { status: response.status(), text: (await page.locator('body').innerText()).trim() };
  // The page's own script reads what it can from its own origin.
  seen.clipboard = await page.evaluate(async (pinValue) => {
    const reply = await fetch('/api/v1/clipboard', { headers: { 'X-VornSled-PIN': pinValue } });
    return { status: reply.status, body: await reply.text() };
  }, pin);
  seen.title = await page.title();
  return seen;
}

report(() => withChromium({}, ['--no-proxy-server',
  '--host-resolver-rules=MAP ' + foreignName + ' 127.0.0.1, MAP ' + ownName + ' 127.0.0.1'], async (context) => ({
  foreign: await visit(context, foreignName),
  own: await visit(context, ownName),
})));
