// Opens the embedded pages in Debian's headless Chromium with a stand-in for the host bridge.
import { chromium } from 'playwright-core';
import { readFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const UI_DIR = path.resolve(here, '../../ui');
// The pages are served from one origin of their own, as the shell does.
export const ORIGIN = 'http://quillory.test';
export const SHOT_DIR = process.env.QUILLORY_SHOT_DIR || path.join(os.tmpdir(), 'quillory-screenshots');

const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css',
  '.svg': 'image/svg+xml', '.png': 'image/png',
};

// The flags keep Chromium from reaching for the network, which this machine does not have.
// `env`, when given, is the browser's whole environment.
export function launch({ env } = {}) {
  return chromium.launch({
    env,
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
}

// A browser context that serves ui/ under ORIGIN with the same policy the shell sends.
export async function newContext(browser, options = {}) {
  const context = await browser.newContext(options);
  await context.route(`${ORIGIN}/**`, async (route) => {
    const url = new URL(route.request().url());
    const name = url.pathname === '/' ? 'index.html' : url.pathname.slice(1);
    const ext = path.extname(name);
    try {
      const body = await readFile(path.join(UI_DIR, path.basename(name)));
      const headers = { 'content-type': TYPES[ext] || 'application/octet-stream' };
      if (ext === '.html') {
        headers['content-security-policy'] =
          "default-src 'self'; style-src 'self' 'unsafe-inline'";
      }
      await route.fulfill({ status: 200, headers, body });
    } catch {
      await route.fulfill({ status: 404, body: 'not found' });
    }
  });
  return context;
}
