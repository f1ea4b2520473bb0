#!/usr/bin/env python3
"""Build step of a test build: copies the embedded pages and gives the start page three links to
click, each in a fixed box at the top left of the window: a "_blank" https link, then a "_blank"
javascript: link, then a "_blank" file: link. The page's script is untouched, so its hash still
admits it; the boxes' rules go into the page's own style element, which its nonce admits.

It adds one embedded page, "/e2e-events.html", that floods the event commands: 1024 listeners,
an emission too large for them, then the most that one emission may deliver, 20 times. It
reports each stage to the stand-in ("events" reports; the origin's requests are the one kind that
the pages' policy allows).

usage: start_links.py DIST_FOLDER OUT_FOLDER
"""

import os
import shutil
import sys

BOX_HEIGHT = 50  # one box per link, from the top: https, javascript, file
LINKS = [
    ("e2e-https", "https://elsewhere.tevrin.test/landed?from=start-page"),
    ("e2e-javascript", "javascript:void(0)"),
    ("e2e-file", "file:///etc/hostname"),
]
STYLE = "".join(
    f"\n#{name} {{ position: fixed; left: 0; top: {i * BOX_HEIGHT}px; width: 240px; height: {BOX_HEIGHT - 10}px;"
    " display: block; background: #ff00ff; color: #000; }\n" for i, (name, _) in enumerate(LINKS))
ANCHORS = "".join(f'<a id="{name}" target="_blank" href="{href}">{name}</a>\n' for name, href in LINKS)

EVENTS_PAGE = """<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Tevrin</title>
<style nonce="__TEVRIN_STYLE_NONCE__">body { font: 20px sans-serif; }</style></head>
<body><p>Événements</p><script>
(async () => {
  const report = (stage, data) => fetch("https://app.tevrin.test/api/test/report", {
    method: "POST", mode: "no-cors", cache: "no-store",
    body: JSON.stringify(Object.assign({ kind: "events", stage, href: location.href }, data)) });
  const internals = window.__NATIVE_INTERNALS__;
  if (!internals) { await report("no bridge", {}); return; }
  let got = 0;
  const handler = internals.callback(() => { got += 1; });
  const listen = () => internals.invoke("plugin:event|listen", { event: "flood", handler });
  await Promise.all(Array.from({ length: 1024 }, listen));
  await report("listening", {});
  let refused = null;
  try { await internals.invoke("plugin:event|emit", { event: "flood", payload: "x".repeat(500000) }); }
  catch (error) { refused = String(error); }
  const start = performance.now();
  for (let i = 0; i < 20; ++i) await internals.invoke("plugin:event|emit", { event: "flood", payload: "x".repeat(8100) });
  while (got < 20 * 1024) await new Promise((ok) => setTimeout(ok, 50));
  await report("done", { refused, got, ms: performance.now() - start });
})();
</script></body></html>
"""


def main():
    source, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(source):
        if name.endswith(".html"):
            shutil.copyfile(os.path.join(source, name), os.path.join(out, name))
    path = os.path.join(out, "index.html")
    with open(path, encoding="utf-8") as f:
        page = f.read()
    for marker in ("</style>", "</main>"):
        if page.count(marker) != 1:
            sys.exit(f"start_links.py: the start page has no single {marker}")
    page = page.replace("</style>", STYLE + "</style>").replace("</main>", "</main>\n" + ANCHORS)
    with open(path, "w", encoding="utf-8") as f:
        f.write(page)
    with open(os.path.join(out, "e2e-events.html"), "w", encoding="utf-8") as f:
        f.write(EVENTS_PAGE)


if __name__ == "__main__":
    main()
