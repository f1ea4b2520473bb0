#!/usr/bin/env python3
"""The context generator stops the build, naming the file, on a value that does not parse or a
reference that does not resolve."""

import json
import os
import shutil
import subprocess
import sys
import tempfile

GENERATOR, SOURCE = sys.argv[1], sys.argv[2]
PUBKEY = ("dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNTg5RjM5QzA2RjhBNjJFNwpSV1RuWW9wdndEbWZXTU1ZODl0"
          "WGtDWUtBMVBveFZsanV2ZUd3L0g2TVlRMWk0SitwYmk4RnRrOQo=")


def tree(folder):
    """A copy of config/, dist/ and icons/ to spoil."""
    for name in ("config", "dist", "icons"):
        shutil.copytree(os.path.join(SOURCE, name), os.path.join(folder, name))


def edit_json(path, change):
    with open(path, encoding="utf-8") as f:
        value = json.load(f)
    change(value)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f)


def edit_text(path, change):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    with open(path, "w", encoding="utf-8") as f:
        f.write(change(text))


def generate(folder, pubkey=PUBKEY):
    return subprocess.run([GENERATOR, "--config", os.path.join(folder, "config/app.json"),
                           "--permissions", os.path.join(folder, "config/permissions"),
                           "--capabilities", os.path.join(folder, "config/capabilities"),
                           "--icons-root", folder, "--out", os.path.join(folder, "out/app_context.cpp"),
                           "--set", "PRODUCT_HOST=app.example.test", "--set", "DOWNLOAD_HOST=dl.example.test",
                           "--set", "IPC_HOST=bridge.localhost", "--set", "UPDATE_PUBKEY=" + pubkey],
                          capture_output=True, text=True)


def referencing(name, path, reference, key, culprit=None):
    """A case that adds `reference` to the list `key` of the JSON file `path`; the file blamed is
    `path` unless another is named."""
    spoil = lambda d: edit_json(os.path.join(d, path), lambda c: c[key].append(reference))
    return (name, culprit or path, spoil, PUBKEY)


CASES = [
    referencing("missing set", "config/capabilities/default.json", "core:window:everything", "permissions"),
    referencing("missing permission", "config/capabilities/update-pill.json", "opener:allow-teleport", "permissions"),
    referencing("missing component", "config/capabilities/default.json", "ghost:default", "permissions"),
    referencing("permission of the application", "config/capabilities/default.json", "allow-open-url", "permissions"),
    ("remote pages", "config/capabilities/update-pill.json",
     lambda d: edit_json(d + "/config/capabilities/update-pill.json", lambda c: c.update(local=False)), PUBKEY),
    referencing("default set member", "config/permissions/core-path.json", "allow-teleport", "default"),
    referencing("sets in a circle", "config/permissions/core-event.json", "core:default", "default",
                culprit="config/permissions/core.json"),
    referencing("command twice", "config/permissions/opener.json", "open_url", "commands"),
    referencing("command name", "config/permissions/updater.json", "Install-Now", "commands"),
    ("version", "config/app.json", lambda d: edit_json(d + "/config/app.json", lambda c: c.update(version="1.2")), PUBKEY),
    ("leading zero", "config/app.json", lambda d: edit_json(d + "/config/app.json", lambda c: c.update(version="01.2.0")), PUBKEY),
    ("window pattern", "config/capabilities/default.json",
     lambda d: edit_json(d + "/config/capabilities/default.json", lambda c: c.update(windows=["ma[in"])), PUBKEY),
    ("public key length", "config/app.json", lambda d: None, PUBKEY[:-4]),
    ("public key form", "config/app.json", lambda d: None, "A" * 152),
    ("two inline scripts", "dist/index.html",
     lambda d: edit_text(d + "/dist/index.html", lambda t: t.replace("</body>", "<script>1</script></body>")), PUBKEY),
    ("no style nonce", "dist/update-pill.html",
     lambda d: edit_text(d + "/dist/update-pill.html", lambda t: t.replace(' nonce="__TEVRIN_STYLE_NONCE__"', "")), PUBKEY),
]

failed = 0
with tempfile.TemporaryDirectory() as root:
    good = os.path.join(root, "good")
    tree(good)
    result = generate(good)
    if result.returncode != 0:
        print("FAIL: the project's own files do not generate:", result.stderr)
        failed += 1
    for name, culprit, spoil, pubkey in CASES:
        folder = os.path.join(root, name.replace(" ", "-"))
        tree(folder)
        spoil(folder)
        result = generate(folder, pubkey)
        named = os.path.join(folder, culprit) in result.stderr
        if result.returncode == 0 or not named or result.stderr.count("\n") != 1:
            print(f"FAIL: {name}: status {result.returncode}, message {result.stderr!r}")
            failed += 1
print(f"{len(CASES) + 1 - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
