// Debian's Chromium for the portal's browser checks: a fresh profile, headless, no traffic of its
// own, removed again afterwards, whatever `use` does with it.
const fs = require('fs');
const os = require('os');
const path = require('path');
const { chromium } = require('playwright-core');

async function withChromium(options, extraArgs, use) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vornsled-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    ...options,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync', ...extraArgs],
  });
  try {
    return await use(context);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

// Prints what `main` saw as one JSON line; any failure exits non-zero with the reason.
function report(main) {
  main().then((seen) => {
    process.stdout.write(JSON.stringify(seen) + '\n');
  }, (error) => {
    process.stderr.write(String(error && error.stack || error) + '\n');
    process.exit(1);
  });
}

module.exports = { withChromium, report };
