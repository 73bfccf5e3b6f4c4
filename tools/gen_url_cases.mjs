#!/usr/bin/env node
// Writes tests/unit/data/url_cases.json: what Node's built-in URL (a WHATWG URL parser)
// makes of each input below. The launcher's own parser is checked against that table.
//
//   node tools/gen_url_cases.mjs
//
// Each entry is [input] or [input, base]. The output keeps the inputs in this order.
//
// Node's parser departs from the URL standard in a few corners, which the list avoids
// (the launcher follows the standard there):
// - a relative reference with a "#" anywhere in it against a base with an opaque path
//   ("x#y" against "mailto:a") is resolved instead of refused;
// - a non-special URL whose path ends up empty after a final ".." ("foo://h/..", "foo:/..")
//   is given an empty path instead of "/";
// - a file URL path segment that merely starts like a drive letter ("a:b") is kept by ".."
//   as if it were one.
import { writeFileSync, mkdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const cases = [
  // Scheme, case, trimming, tabs and newlines
  ['http://example.com/'],
  ['HTTP://EXAMPLE.COM/A/B'],
  ['HtTpS://Example.Com'],
  ['  http://example.com/  '],
  ['\u0000\u001f http://example.com/x \u0001'],
  ['ht\ttp://exa\nmple.com/p\ra/th'],
  ['http://example.com/a\tb?c\nd#e\rf'],
  ['a+b-c.d://x/y'],
  ['1http://x/'],
  ['http:example.com/path'],
  ['https:\\\\example.com\\a\\b'],
  ['http:/example.com/'],
  ['http:///example.com/'],
  ['http:\\/\\/example.com/'],

  // Userinfo
  ['http://user:pass@example.com/'],
  ['http://user@example.com/'],
  ['http://user:@example.com/'],
  ['http://us er:pa ss@example.com/'],
  ['http://a@b@example.com/'],
  ['http://a:b:c@example.com/'],
  ['http://ü:ö@example.com/'],
  ['http://user@/'],
  ['http://@example.com/'],

  // Hosts
  ['http://EXAMPLE.com.'],
  ['http://ex%41mple.com/'],
  ['http://ex ample.com/'],
  ['http://ex%20ample.com/'],
  ['http://exa^mple.com/'],
  ['http://exa%mple.com/'],
  ['http://exa%25mple.com/'],
  ['http://a..b/'],
  ['http://./'],
  ['http://-x.com/'],
  ['http://ab--c.com/'],
  ['http://a!$&\'()*+,;=b.com/'],
  ['http://'],
  ['https://'],
  ['https://:443'],
  ['http:///'],
  ['http://#x'],
  ['foo://'],
  ['foo://exa mple/'],
  ['foo://EXAMPLE.com/'],
  ['foo://ex%41mple/'],
  ['foo://ü.com/'],
  ['foo://a^b/'],
  ['foo://a%b/'],

  // Non-ASCII hosts and IDNA
  ['http://ü.example/'],
  ['http://Ü.example/'],
  ['http://faß.de/'],
  ['http://ΣΑΣ.gr/'],
  ['http://日本語.jp/'],
  ['http://☃.net/'],
  ['http://xn--n3h.net/'],
  ['http://XN--N3H.net/'],
  ['http://xn--a.com/'],
  ['http://xn--/'],
  ['http://xn--zz-.com/'],
  ['http://Ａ.com/'],
  ['http://a。b/'],
  ['http://%ef%bc%a1.com/'],
  ['http://%ff.example/'],
  ['http://\u00ad/'],
  ['http://a\u00adb.com/'],
  ['http://a\u200bb.com/'],
  ['http://a\u200db.com/'],
  ['http://\u0301a.com/'],
  ['http://a\ue000.com/'],
  ['http://a\u00a0b.com/'],
  ['http://é.com/'],
  ['http://e\u0301.com/'],

  // Ports
  ['http://example.com:80/'],
  ['http://example.com:8080/'],
  ['https://example.com:443/'],
  ['ws://example.com:80/'],
  ['ftp://example.com:21/'],
  ['ftp://example.com:22/'],
  ['foo://example.com:80/'],
  ['http://example.com:/'],
  ['http://example.com:0/'],
  ['http://example.com:00080/'],
  ['http://example.com:65535/'],
  ['http://example.com:65536/'],
  ['http://example.com:99999999999999999999/'],
  ['http://example.com:8a/'],
  ['http://example.com:1:2/'],
  ['http://example.com:8080?q'],
  ['http://example.com:8080\\x'],
  ['foo://example.com:8080\\x'],
  ['http://[::1]:8080/'],

  // IPv4
  ['http://127.0.0.1/'],
  ['http://0x7f.1/'],
  ['http://0177.0.0.1/'],
  ['http://2130706433/'],
  ['http://1.2.3/'],
  ['http://0x7F000001/'],
  ['http://0x/'],
  ['http://1.2.3.4./'],
  ['http://1.2.3.4../'],
  ['http://256.0.0.1/'],
  ['http://1.256/'],
  ['http://1.2.65536/'],
  ['http://4294967295/'],
  ['http://4294967296/'],
  ['http://0xffffffff/'],
  ['http://1.2.3.4.5/'],
  ['http://1.2.3.09/'],
  ['http://foo.09/'],
  ['http://foo.0x/'],
  ['http://foo.0x1g/'],
  ['http://1.2.3.4x/'],
  ['http://%31.%32.%33.%34/'],
  ['http://999999999999999999999/'],
  ['foo://1.2.3/'],

  // IPv6
  ['http://[::1]/'],
  ['http://[0:0:0:0:0:0:0:1]/'],
  ['http://[2001:DB8::1]/'],
  ['http://[2001:db8:0:0:1:0:0:1]/'],
  ['http://[1:0:0:2:0:0:0:3]/'],
  ['http://[1:0:1:0:1:0:1:0]/'],
  ['http://[::]/'],
  ['http://[::ffff:192.168.0.1]/'],
  ['http://[::127.0.0.1]/'],
  ['http://[1:2:3:4:5:6:7:8]/'],
  ['http://[1:2:3:4:5:6:7:8:9]/'],
  ['http://[1::2::3]/'],
  ['http://[:1]/'],
  ['http://[12345::]/'],
  ['http://[::1.2.3]/'],
  ['http://[::01.2.3.4]/'],
  ['http://[1:2:3:4:5:6:7:1.2.3.4]/'],
  ['http://[g::1]/'],
  ['http://[::1/'],
  ['http://[::1]x/'],
  ['foo://[::1]/'],
  ['foo://[::1/'],

  // Paths: dot segments, percent-encoding, spaces
  ['http://example.com/a/./b/../c'],
  ['http://example.com/a/b/..'],
  ['http://example.com/../../x'],
  ['http://example.com/a/%2e/b/%2E%2e/c'],
  ['http://example.com/a/.%2e/b'],
  ['http://example.com/a/..%2f/b'],
  ['http://example.com/a//b'],
  ['http://example.com/a b/"c"/<d>/`e`/{f}/^g|h'],
  ['http://example.com/é/ü?é#é'],
  ['http://example.com/%zz/%41'],
  ['http://example.com/a\\b\\..\\c'],
  ['foo://example.com/a\\b\\..\\c'],
  ['foo://example.com/a/./b/../c'],
  ['foo:/a/../../b'],
  ['foo:/.//p'],
  ['foo:/..//p'],
  ['http://example.com/\u0001\u007f'],

  // Query and fragment
  ['http://example.com/?a=b c&d="e"&f=<g>&h=\'i\''],
  ['foo://example.com/?a=b c&h=\'i\''],
  ['http://example.com/?#'],
  ['http://example.com/?'],
  ['http://example.com/#'],
  ['http://example.com/#a b"<>`{}#x'],
  ['http://example.com/?a#b?c#d'],
  ['http://example.com/?%zz%41'],

  // Relative resolution
  ['/x', 'http://example.com/a/b?q#f'],
  ['x', 'http://example.com/a/b?q#f'],
  ['./x', 'http://example.com/a/b'],
  ['../x', 'http://example.com/a/b/c'],
  ['../../../../x', 'http://example.com/a/b'],
  ['?y', 'http://example.com/a/b?q#f'],
  ['#g', 'http://example.com/a/b?q#f'],
  ['', 'http://example.com/a/b?q#f'],
  ['//other.org/p', 'https://example.com/a'],
  ['\\\\other.org\\p', 'https://example.com/a'],
  ['\\x', 'http://example.com/a/b'],
  ['http:x', 'http://example.com/a/b'],
  ['https:x', 'http://example.com/a/b'],
  ['http://u:p@h:81/x', 'http://example.com/'],
  ['/x', 'http://u:p@example.com:8080/a'],
  ['..', 'http://example.com/a/b/'],
  ['x', 'foo://host/a/b'],
  ['/x', 'foo://host/a/b'],
  ['x', 'foo:/a/b'],
  ['x'],
  ['/x'],
  ['//x'],
  ['x', 'mailto:user@example.com'],
  ['#frag', 'mailto:user@example.com'],
  ['?q', 'mailto:user@example.com'],
  ['x', 'data:text/plain,hi'],

  // File URLs
  ['file:///tmp/x'],
  ['file:/tmp/x'],
  ['file:tmp/x'],
  ['FILE:///TMP/X'],
  ['file://localhost/tmp/x'],
  ['file://server/share/x'],
  ['file://Server.Example/x'],
  ['file://'],
  ['file:///'],
  ['file:///C:/x'],
  ['file:///C|/x'],
  ['file:///c|'],
  ['file://C:/x'],
  ['file:C:/x'],
  ['file:///C:/a/../../b'],
  ['file:///a b/ü?q r#f g'],
  ['file:\\\\server\\share\\x'],
  ['file://1.2.3/x'],
  ['file://[::1]/x'],
  ['file://user@host/x'],
  ['file://host:80/x'],
  ['x', 'file:///tmp/a'],
  ['/x', 'file:///C:/a/b'],
  ['D:/x', 'file:///C:/a/b'],
  ['..', 'file:///C:/'],
  ['//host/x', 'file:///tmp/a'],
  ['?q', 'file:///tmp/a?p#f'],
  ['file:x', 'file:///tmp/a'],
  ['file:', 'file:///tmp/a?p'],

  // Non-special schemes
  ['mailto:user@example.com'],
  ['mailto:User@Example.COM?subject=Hi There#x'],
  ['mailto:a b?x'],
  ['mailto:a b #x'],
  ['tel:+1-555-0100'],
  ['blob:https://example.com/550e8400-e29b-41d4-a716-446655440000'],
  ['data:text/plain,hello world'],
  ['data:text/plain,a b  '],
  ['data:,é\u0001'],
  ['custom:foo'],
  ['custom:'],
  ['custom://'],
  ['custom:foo/../bar'],
  ['custom:/foo/../bar'],
  ['custom://host'],
  ['custom://host/path?q#f'],
  ['custom://user:pw@host:1234/p'],
  ['custom://host:99999/p'],
  ['custom://host:8080\\p'],
  ['custom://h ost/'],
  ['custom://h#ost/'],
  ['javascript:alert(1)'],
  ['vexaro://auth-complete'],
  ['vexaro://auth-complete?code=a%20b&state=x+y'],
  ['VEXARO://Auth-Complete/'],
  ['vexaro-quicklook://preview/x'],
  ['vexaro-quicklook://preview/a b/ü.ply'],
  ['ws://example.com/chat'],
  ['wss://example.com:8443/chat?x'],
  ['ftp://user:pass@ftp.example.com/dir/file.txt'],
];

const pick = (u) => ({
  href: u.href,
  protocol: u.protocol,
  username: u.username,
  password: u.password,
  hostname: u.hostname,
  port: u.port,
  pathname: u.pathname,
  search: u.search,
  hash: u.hash,
});

const table = cases.map(([input, base]) => {
  const entry = { input };
  if (base !== undefined) entry.base = base;
  try {
    Object.assign(entry, pick(base === undefined ? new URL(input) : new URL(input, base)));
  } catch {
    entry.failure = true;
  }
  return entry;
});

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'unit', 'data', 'url_cases.json');
mkdirSync(dirname(out), { recursive: true });
writeFileSync(out, '[\n' + table.map((e) => JSON.stringify(e)).join(',\n') + '\n]\n');
console.log(`wrote ${table.length} cases (node ${process.version}) to ${out}`);
