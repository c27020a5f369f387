#!/usr/bin/env python3
"""Writes every input of tests/data/wpt/urltestdata.json (and the hosts
of toascii.json) as one file each into the directory given, as a seed corpus
for url_fuzzer."""
import json
import os
import sys

root = os.path.dirname(os.path.abspath(__file__))
wpt = os.path.normpath(os.path.join(root, "..", "..", "tests", "data", "wpt"))
out = sys.argv[1] if len(sys.argv) > 1 else "url-corpus"
os.makedirs(out, exist_ok=True)

inputs = []
for entry in json.load(open(os.path.join(wpt, "urltestdata.json"), encoding="utf-8")):
    if isinstance(entry, dict):
        inputs.append(entry["input"])
for entry in json.load(open(os.path.join(wpt, "toascii.json"), encoding="utf-8")):
    if isinstance(entry, dict):
        inputs.append("https://" + entry["input"] + "/x")

for i, text in enumerate(inputs):
    with open(os.path.join(out, "seed-%04d" % i), "wb") as f:
        # Lone surrogates in the JSON become U+FFFD, as the URL API would see.
        text = text.encode("utf-16", "surrogatepass").decode("utf-16", "replace")
        f.write(text.encode("utf-8"))
print("wrote %d seeds to %s" % (len(inputs), out))
