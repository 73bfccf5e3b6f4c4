// The loopback video-embed host and the default-viewer claims in the real program. The
// main page frames the embed origin as its Learn pages do; the claims are read and made
// through the desktop's own MIME associations (GIO) in a private XDG tree that holds the
// shipped desktop file and MIME information.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { BIN, desktopEnv, installDesktopTypes, privateDirs, startDesktop, startDisplay, waitForPage } from './harness.mjs';

const VIDEO_ID = 'aB3_-x9Zq0K';

let display, dirs, desktop, driver, env;

before(async () => {
  display = await startDisplay();
  dirs = privateDirs();
  // Another viewer owns PLY files; the launcher's own program is on PATH.
  const bin = installDesktopTypes(dirs, ['model/x-ply=org.example.MeshViewer.desktop']);
  const PATH = `${path.dirname(BIN)}:${bin}:${process.env.PATH}`;
  env = desktopEnv(display.display, dirs, { PATH });
  desktop = await startDesktop({ display: display.display, dirs, env: { PATH } });
  driver = desktop.driver;
  await waitForPage(driver);
});

after(async () => {
  await desktop?.stop();
  await display?.stop();
});

test('a frame of the main page loads the embed page from the embed origin', async () => {
  const { ok: origin } = await driver.invoke('youtube_embed_origin');
  assert.match(origin, /^http:\/\/127\.0\.0\.1:\d+$/);

  // A frame on the embed origin, as the Learn pages make one. Without a video id the host
  // answers with a short text, so the frame loads nothing further (the page with an id
  // frames the video service, which no test may reach).
  const frame = await driver.executeAsync(
    `const frame = document.createElement('iframe');
     frame.id = 'embed-probe';
     frame.src = args[0] + '/youtube-embed';
     const loaded = new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
     document.body.appendChild(frame);
     await loaded;
     return true;`,
    [origin],
  );
  assert.deepEqual(frame, { ok: true });
  const element = await driver.findElement('css selector', '#embed-probe');
  await driver.cmd('POST', '/frame', { id: element });
  try {
    // WebKit's own Host line passes: the answer is about the missing id.
    assert.equal(await driver.execute('return location.origin;'), origin);
    assert.equal(await driver.execute('return document.body.innerText.trim();'), 'bad video id');
    // From the embed origin itself, the page the Learn frame gets for a video.
    const page = await driver.executeAsync(
      `const r = await fetch('/youtube-embed?v=' + args[0] + '&autoplay=1');
       const head = await fetch('/youtube-embed?v=' + args[0], { method: 'HEAD' });
       return { status: r.status, type: r.headers.get('content-type'), cache: r.headers.get('cache-control'),
                body: await r.text(), headStatus: head.status, headLength: head.headers.get('content-length') };`,
      [VIDEO_ID],
    );
    assert.equal(page.ok.status, 200);
    assert.equal(page.ok.type, 'text/html; charset=utf-8');
    assert.equal(page.ok.cache, 'no-store');
    assert.match(
      page.ok.body,
      new RegExp(`<iframe src="https://www\\.youtube-nocookie\\.com/embed/${VIDEO_ID}\\?rel=0&modestbranding=1&playsinline=1&autoplay=1" `),
    );
    assert.equal(page.ok.headStatus, 200);
    assert.equal(page.ok.headLength, '0');
  } finally {
    await driver.cmd('POST', '/frame', { id: null });
  }
  assert.ok(await driver.execute('return !!window.__VEXARO_IPC__;'), 'back in the main page');
});

test('the claims commands answer from the desktop and a claim makes the program the default', async () => {
  const rows = (answer) => Object.fromEntries(answer.ok.map((r) => [r.extension, [r.current, r.ours]]));
  // Member order as the page receives it (WebDriver's own transfer does not keep it).
  const text = await driver.executeAsync(
    "return JSON.stringify(await window.__VEXARO_IPC__.invoke('preview_default_handler_state', {}));",
  );
  for (const row of JSON.parse(text.ok)) assert.deepEqual(Object.keys(row), ['extension', 'contentType', 'current', 'ours']);
  const state = await driver.invoke('preview_default_handler_state');
  assert.deepEqual(
    state.ok.map((r) => [r.extension, r.contentType]),
    [
      ['ply', 'public.polygon-file-format'],
      ['glb', 'org.khronos.glb'],
      ['splat', 'com.vexaro.splat'],
      ['spz', 'com.vexaro.spz'],
      ['sog', 'com.vexaro.sog'],
      ['ksplat', 'com.vexaro.ksplat'],
    ],
  );
  assert.deepEqual(rows(state).ply, ['org.example.MeshViewer', false]);
  assert.deepEqual(rows(state).spz, [null, false]);

  const claimed = await driver.invoke('preview_claim_default_handlers', {
    contentTypes: ['public.polygon-file-format', 'com.vexaro.spz'],
  });
  assert.deepEqual(rows(claimed).ply, ['com.vexaro.desktop', true]);
  assert.deepEqual(rows(claimed).spz, ['com.vexaro.desktop', true]);
  assert.deepEqual(rows(claimed).sog, [null, false]);

  // Afterwards every program on the desktop opens these types with the launcher.
  for (const type of ['model/x-ply', 'model/x-spz']) {
    const answer = execFileSync('gio', ['mime', type], { env }).toString();
    assert.match(answer, new RegExp(`Default application for “${type.replace('+', '\\+')}”: vexaro-desktop\\.desktop\\n`));
  }

  assert.deepEqual(await driver.invoke('preview_claim_default_handlers', { contentTypes: ['com.vexaro.sog', 'sog'] }), {
    err: 'sog is not a Vexaro preview type',
  });
  const after = await driver.invoke('preview_default_handler_state');
  assert.deepEqual(rows(after).sog, ['com.vexaro.desktop', true], 'the types before the bad one stay claimed');
});
