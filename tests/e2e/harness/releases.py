"""The update server inside the stand-in: the manifest "/updater.json" on the download host and the
packages it names.

Releases are made by the project's release command (harness/make_releases.py, once per run) and
published as they are. Packages that no release command would make (altered, unsigned, not
archives) are signed here by the real minisign with the same key: the test build's update key,
made by the project's key command when the build is configured, which never leaves the build
folder; the test build carries its public key.
"""

import base64
import io
import json
import os
import platform
import subprocess
import tarfile
import urllib.parse

RELEASES = os.environ.get("TEVRIN_E2E_RELEASES", "")  # harness/make_releases.py's folder
DOWNLOAD_HOST = "downloads.tevrin.test"
DOWNLOADS = "https://" + DOWNLOAD_HOST
MANIFEST = "/updater.json"


def release_folder(version):
    """The release command's output for version: "1.2.0" (the test build's own) or "1.4.0"."""
    return os.path.join(RELEASES, version)


def release_archive(version):
    """(path, bytes) of the update archive of a release."""
    folder = release_folder(version)
    [name] = [n for n in os.listdir(folder) if n.endswith(".tar.gz")]
    with open(os.path.join(folder, name), "rb") as f:
        return os.path.join(folder, name), f.read()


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
    def unavailable(secret_key):
        """Why releases cannot be published here, or None."""
        if not secret_key or not os.path.exists(secret_key):
            return "no test update key (minisign missing at configure time)"
        if not os.path.exists(os.path.join(release_folder("1.4.0"), "updater.json")):
            return "no test releases (TEVRIN_E2E_RELEASES; made by the fixture e2e_releases)"
        return None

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

    def publish_release(self, folder):
        """Serves a release folder of the release command: its manifest, and its archive at the URL
        that the manifest names. The manifest, as parsed."""
        with open(os.path.join(folder, "updater.json"), "rb") as f:
            data = f.read()
        manifest = json.loads(data)
        for entry in manifest["platforms"].values():
            url = urllib.parse.urlsplit(entry["url"])
            assert url.hostname == DOWNLOAD_HOST, f"the release is not for the stand-in: {entry['url']}"
            with open(os.path.join(folder, os.path.basename(url.path)), "rb") as f:
                self.standin.files[url.path] = (200, f.read(), "application/octet-stream")
        self.standin.files[MANIFEST] = (200, data, "application/json")
        return manifest

    def serve_manifest_bytes(self, data):
        self.standin.files[MANIFEST] = (200, data, "application/json")

    def withdraw(self):
        for path in [p for p in self.standin.files if p == MANIFEST or p.startswith("/packages/")]:
            del self.standin.files[path]
