#!/usr/bin/python3
"""Prints a saved mail message as JSON, read by Python's email package: its headers decoded
and each leaf part with its type, charset, disposition, file name, Content-ID, transfer
encoding, decoded text (text parts) and SHA-256 and size of its decoded bytes."""
import email
import email.policy
import hashlib
import json
import sys

with open(sys.argv[1], "rb") as f:
    message = email.message_from_binary_file(f, policy=email.policy.default)

result = {"headers": {}, "parts": []}
for name in set(message.keys()):
    result["headers"][name.lower()] = [str(v) for v in message.get_all(name)]
for part in message.walk():
    if part.is_multipart():
        continue
    data = part.get_payload(decode=True) or b""
    entry = {
        "type": part.get_content_type(),
        "charset": part.get_content_charset() or "",
        "disposition": part.get_content_disposition() or "",
        "filename": part.get_filename() or "",
        "cid": str(part.get("Content-ID", "")),
        "encoding": str(part.get("Content-Transfer-Encoding", "")),
        "sha256": hashlib.sha256(data).hexdigest(),
        "size": len(data),
    }
    if part.get_content_maintype() == "text":
        entry["text"] = data.decode(part.get_content_charset() or "ascii", errors="replace")
    result["parts"].append(entry)
print(json.dumps(result))
