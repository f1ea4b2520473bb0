"""The update server inside the stand-in: the manifest "/updater.json" on the download host and the
packages it names, signed by the real minisign with the test build's update key.

The key pair is made by minisign when the build is configured (tests/e2e/CMakeLists.txt) and never
leaves the build folder; the test build carries its public key.
"""

import base64
import io
import json
import os
import platform
import subprocess
import tarfile

DOWNLOAD_HOST = "downloads.tevrin.test"
DOWNLOADS = "https://" + DOWNLOAD_HOST
MANIFEST = "/updater.json"


def platform_key():
    """The key of this build's package in the manifest."""
    return f"linux-{platform.machine()}-app"


def bundle_archive(files):
    """A gzip-compressed tar of a bundle "Tevrin/…": files maps a path inside the bundle to
    (bytes, mode)."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz") as tar:
        folders = set()
        for path in files:
            parts = path.split("/")[:-1]
            for depth in range(1, len(parts) + 1):
                folders.add("/".join(parts[:depth]))
        for folder in ["", *sorted(folders)]:
            info = tarfile.TarInfo("Tevrin" + ("/" + folder if folder else ""))
            info.type, info.mode = tarfile.DIRTYPE, 0o755
            tar.addfile(info)
        for path, (data, mode) in files.items():
            info = tarfile.TarInfo("Tevrin/" + path)
            info.size, info.mode = len(data), mode
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


class ReleaseServer:
    """Publishes releases on the stand-in; `withdraw` leaves "/updater.json" answering 404."""

    def __init__(self, standin, secret_key, folder):
        self.standin = standin
        self.secret_key = secret_key
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    @staticmethod
    def available(secret_key):
        return bool(secret_key) and os.path.exists(secret_key)

    def sign(self, data, name):
        """Base64 of the minisign signature file of data."""
        path = os.path.join(self.folder, name)
        with open(path, "wb") as f:
            f.write(data)
        subprocess.run(["minisign", "-S", "-s", self.secret_key, "-m", path, "-x", path + ".minisig",
                        "-t", f"file:{name}"], check=True, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=30)
        with open(path + ".minisig", "rb") as f:
            return base64.b64encode(f.read()).decode("ascii")

    def publish(self, version, package, notes=None, signed=None):
        """The manifest names version with package (bytes); signed, when given, is the data the
        signature is made over instead (a package that fails its check)."""
        name = f"tevrin-{version}.tar.gz"
        signature = self.sign(package if signed is None else signed, name)
        url = f"{DOWNLOADS}/packages/{name}"
        manifest = {"version": version, "pub_date": "2026-12-01T10:00:00Z",
                    "platforms": {platform_key(): {"url": url, "signature": signature}}}
        if notes is not None:
            manifest["notes"] = notes
        self.standin.files[f"/packages/{name}"] = (200, package, "application/octet-stream")
        self.standin.files[MANIFEST] = (200, json.dumps(manifest).encode("utf-8"), "application/json")
        return manifest

    def serve_manifest_bytes(self, data):
        self.standin.files[MANIFEST] = (200, data, "application/json")

    def withdraw(self):
        for path in [p for p in self.standin.files if p == MANIFEST or p.startswith("/packages/")]:
            del self.standin.files[path]
