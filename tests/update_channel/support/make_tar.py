#!/usr/bin/env python3
"""Writes a gzip-compressed tar from a JSON list of entries, including ones no tar tool would make.

make_tar.py OUT.tar.gz '[{"name": "App/x", "type": "file|dir|symlink|hardlink|fifo", "data": "...",
                          "target": "...", "mode": 493, "zeros": size instead of data}]'
"""
import io
import json
import sys
import tarfile

TYPES = {"file": tarfile.REGTYPE, "dir": tarfile.DIRTYPE, "symlink": tarfile.SYMTYPE,
         "hardlink": tarfile.LNKTYPE, "fifo": tarfile.FIFOTYPE}

with tarfile.open(sys.argv[1], "w:gz", format=tarfile.PAX_FORMAT) as tar:
    for e in json.loads(sys.argv[2]):
        info = tarfile.TarInfo(e["name"])
        info.type = TYPES[e.get("type", "file")]
        info.mode = e.get("mode", 0o755 if info.type == tarfile.DIRTYPE else 0o644)
        info.linkname = e.get("target", "")
        data = bytes(e["zeros"]) if "zeros" in e else e.get("data", "").encode()
        if info.type == tarfile.REGTYPE:
            info.size = len(data)
            tar.addfile(info, io.BytesIO(data))
        else:
            tar.addfile(info)
