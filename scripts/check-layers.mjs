#!/usr/bin/env node
// Checks that the source folders depend on each other only downwards:
//
//   lib (start-up, wires the modules together)          top
//   feature modules (tabs, auth, menu, registry, …)      may use each other, without cycles
//   config (built-in configuration and permissions)
//   framework (portable interfaces)     framework/gtk (the one desktop backend)
//   support (pure helpers)                               bottom
//
// It fails when a file includes a folder above its own, when anything but lib includes
// lib, when anything outside framework/gtk includes a desktop header (GTK, GDK, WebKit,
// JavaScriptCore, GLib, GIO, GObject, libsecret) or framework/gtk itself, and when the
// folders' includes form a cycle.
//
//   node scripts/check-layers.mjs [--root DIR]    check DIR (default: this checkout)
//   node scripts/check-layers.mjs --self-test     check small trees with known faults
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

// Desktop headers that a file outside framework/gtk may still include, each with its
// reason. An entry that is no longer needed is itself a failure, so the list only shrinks.
const ALLOWED_DESKTOP_INCLUDES = [
  { file: 'src/support/url.cpp', header: 'glib.h', reason: "GLib's Unicode tables map international domain names" },
  { file: 'src/support/gobject_ptr.h', header: 'glib-object.h', reason: 'the one GObject holder, shared by the desktop backend and the previewer' },
];

const DESKTOP_HEADER = /^(gtk|gdk|webkit2|webkit|jsc|JavaScriptCore|glib|gio|gobject|libsecret|libsoup)[-/.]/;

const RANK = { support: 0, framework: 1, 'framework/gtk': 2, config: 2, feature: 3, lib: 4 };

// The folder a source file or an include path belongs to, or null for anything else
// (generated headers such as build_settings.h, system headers).
function folderOf(rel) {
  const parts = rel.split('/');
  if (parts[0] === 'src') parts.shift();
  else if (parts[0] !== 'config') return null;
  if (parts.length < 2 && parts[0] !== 'main.cpp') return null;
  if (parts[0] === 'main.cpp') return 'lib';
  // The keyring's libsecret backend (framework/secret) and the default applications' GIO
  // backend (framework/gio) are part of the desktop backend.
  if (parts[0] === 'framework')
    return ['gtk', 'secret', 'gio'].includes(parts[1]) && parts.length > 2 ? 'framework/gtk' : 'framework';
  return parts[0];
}

function rankOf(folder) {
  return RANK[folder] ?? RANK.feature;
}

function sourceFiles(root) {
  const out = [];
  const walk = (dir) => {
    if (!fs.existsSync(dir)) return;
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) walk(full);
      else if (/\.(h|hpp|cpp|cc)$/.test(entry.name)) out.push(full);
    }
  };
  walk(path.join(root, 'src'));
  walk(path.join(root, 'config'));
  return out;
}

function includesOf(text) {
  const out = [];
  for (const line of text.split('\n')) {
    const m = /^\s*#\s*include\s*([<"])([^>"]+)[>"]/.exec(line);
    if (m) out.push({ quoted: m[1] === '"', target: m[2] });
  }
  return out;
}

// Every cycle's folders, one list per strongly connected component with more than one folder.
function cycles(edges) {
  const index = new Map(), low = new Map(), stack = [], onStack = new Set(), found = [];
  let next = 0;
  const visit = (v) => {
    index.set(v, next);
    low.set(v, next++);
    stack.push(v);
    onStack.add(v);
    for (const w of edges.get(v) ?? []) {
      if (!index.has(w)) {
        visit(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) {
        low.set(v, Math.min(low.get(v), index.get(w)));
      }
    }
    if (low.get(v) === index.get(v)) {
      const component = [];
      let w;
      do {
        w = stack.pop();
        onStack.delete(w);
        component.push(w);
      } while (w !== v);
      if (component.length > 1) found.push(component.sort());
    }
  };
  for (const v of edges.keys()) if (!index.has(v)) visit(v);
  return found;
}

export function check(root, allowed = ALLOWED_DESKTOP_INCLUDES) {
  const problems = [];
  const edges = new Map();
  const usedAllowances = new Set();
  for (const file of sourceFiles(root)) {
    const rel = path.relative(root, file).split(path.sep).join('/');
    const from = folderOf(rel);
    if (!from) continue;
    for (const { quoted, target } of includesOf(fs.readFileSync(file, 'utf8'))) {
      if (!quoted) {
        if (from === 'framework/gtk' || !DESKTOP_HEADER.test(target)) continue;
        const allowance = allowed.find((a) => a.file === rel && a.header === target);
        if (allowance) usedAllowances.add(allowance);
        else problems.push(`${rel}: includes the desktop header <${target}>; only the desktop backend (src/framework/gtk, src/framework/secret, src/framework/gio) talks to the desktop`);
        continue;
      }
      const to = folderOf(`src/${target}`);
      if (!to || to === from) continue;
      if (!edges.has(from)) edges.set(from, new Set());
      edges.get(from).add(to);
      if (to === 'lib') problems.push(`${rel}: includes ${target}; nothing below start-up (src/lib) may include it`);
      else if (to === 'framework/gtk')
        problems.push(`${rel}: includes ${target}; the desktop backend is reached through the framework's interfaces`);
      else if (rankOf(to) > rankOf(from)) problems.push(`${rel}: includes ${target}, from a layer above ${from}`);
    }
  }
  for (const component of cycles(edges)) problems.push(`the folders ${component.join(', ')} include each other in a cycle`);
  for (const allowance of allowed)
    if (!usedAllowances.has(allowance))
      problems.push(`${allowance.file} no longer includes <${allowance.header}>: remove it from ALLOWED_DESKTOP_INCLUDES`);
  return problems;
}

function selfTest() {
  const cases = [
    { name: 'a clean tree', files: { 'src/tabs/a.cpp': '#include "auth/b.h"\n#include "framework/app.h"', 'src/auth/b.h': '' }, expect: [] },
    { name: 'a feature module including lib', files: { 'src/tabs/a.cpp': '#include "lib/lib.h"' }, expect: ['nothing below start-up'] },
    { name: 'a feature module including GTK', files: { 'src/menu/a.cpp': '#include <gtk/gtk.h>' }, expect: ['desktop header <gtk/gtk.h>'] },
    { name: 'a feature module including libsecret', files: { 'src/auth/a.cpp': '#include <libsecret/secret.h>' }, expect: ['desktop header'] },
    { name: 'a feature module including GLib', files: { 'src/tabs/a.cpp': '#include <glib.h>' }, expect: ['desktop header <glib.h>'] },
    { name: 'the backend may', files: { 'src/framework/gtk/a.cpp': '#include <webkit2/webkit2.h>' }, expect: [] },
    { name: 'the GIO backend may', files: { 'src/framework/gio/a.cpp': '#include <gio/gio.h>' }, expect: [] },
    { name: 'the framework including a module', files: { 'src/framework/a.cpp': '#include "tabs/tabs.h"' }, expect: ['from a layer above framework'] },
    { name: 'support including the framework', files: { 'src/support/a.cpp': '#include "framework/app.h"' }, expect: ['from a layer above support'] },
    { name: 'a module including the backend', files: { 'src/tabs/a.cpp': '#include "framework/gtk/bridge.h"' }, expect: ['the desktop backend is reached'] },
    {
      name: 'two modules in a cycle',
      files: { 'src/tabs/a.cpp': '#include "auth/b.h"', 'src/auth/b.cpp': '#include "tabs/a.h"' },
      expect: ['the folders auth, tabs include each other in a cycle'],
    },
    {
      name: 'three modules in a cycle',
      files: { 'src/a/x.cpp': '#include "b/y.h"', 'src/b/y.cpp': '#include "c/z.h"', 'src/c/z.cpp': '#include "a/x.h"' },
      expect: ['the folders a, b, c include each other'],
    },
  ];
  let failed = 0;
  for (const c of cases) {
    const root = fs.mkdtempSync(path.join(os.tmpdir(), 'check-layers-'));
    for (const [rel, text] of Object.entries(c.files)) {
      fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
      fs.writeFileSync(path.join(root, rel), text);
    }
    const problems = check(root, []);
    fs.rmSync(root, { recursive: true, force: true });
    const ok = c.expect.length === 0 ? problems.length === 0 : c.expect.every((e) => problems.some((p) => p.includes(e)));
    if (!ok) {
      failed++;
      console.error(`self-test "${c.name}": got ${JSON.stringify(problems)}`);
    }
  }
  // An allowance that is no longer used is reported.
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'check-layers-'));
  const stale = check(root, [{ file: 'src/x.cpp', header: 'glib.h', reason: 'gone' }]);
  fs.rmSync(root, { recursive: true, force: true });
  if (!stale.some((p) => p.includes('remove it from ALLOWED_DESKTOP_INCLUDES'))) {
    failed++;
    console.error(`self-test "a stale allowance": got ${JSON.stringify(stale)}`);
  }
  if (failed) process.exit(1);
  console.log(`check-layers self-test: ${cases.length + 1} cases passed`);
}

const args = process.argv.slice(2);
if (args[0] === '--self-test') {
  selfTest();
} else {
  const root = args[0] === '--root' ? path.resolve(args[1]) : path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
  const problems = check(root);
  for (const p of problems) console.error(p);
  if (problems.length) process.exit(1);
  console.log('layers: every include points down, no folder cycles');
}
