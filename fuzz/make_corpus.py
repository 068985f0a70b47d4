#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

Seeds are the files the product writes (the factory bank, presets, bank
archives, mapping and settings files) plus hostile cases the tests already
know. Run it again after a format changes; the fuzzers add their own finds
to a separate working corpus, never here.
"""

import base64
import gzip
import hashlib
import json
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
CORPUS = os.path.join(HERE, "corpus")

FACTORY = json.load(open(os.path.join(ROOT, "presets/factory.json")))
UUID = "3f2504e0-4f89-41d3-9a0c-0305e82c3301"


def text(value):
    """JSON as the product writes it: four spaces, keys sorted."""
    return json.dumps(value, indent=4, sort_keys=True).encode()


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data if isinstance(data, bytes) else data.encode())


def full_preset(**extra):
    preset = dict(FACTORY[0])
    preset.update({"owner": "", "model": {}, "resources": {}, "resourcesDeleted": [], "attached": [],
                   "channels": [], "app_version": "2.0.3"})
    preset.update(extra)
    return preset


def parameters(value):
    return {str(i): value for i in range(10)}


# Presets ------------------------------------------------------------------
presets = {
    "factory-0.json": full_preset(),
    "factory-1.json": FACTORY[1],
    "hand-written.json": {"name": "Hand", "parameters": {"1": 0.5, "mix": 0.9, "01": 0.2, " 2": 0.3}},
    "resource.json": full_preset(resources={"r": {"uuid": UUID, "filename": "../outside/secret.txt"}}),
    "resource-deleted.json": full_preset(resourcesDeleted=[{"uuid": UUID, "filename": "x"}]),
    "wrong-types.json": {"id": 7, "name": ["x"], "tags": [1, None, "a", "a"], "model": [], "parameters": []},
    "model.json": full_preset(model={"lfo": {"shape": "sine", "rate": 0.25}, "list": [1, 2, 3]}),
}
for name, preset in presets.items():
    write("patch_json", name, text(preset))
write("patch_json", "out-of-range.json", b'{"name": "Loud", "parameters": {"0": 1e39, "1": -1e39, "2": 1e308}}')

# Host state ---------------------------------------------------------------
states = {
    "state.json": {"selectedPatch": full_preset()},
    "state-factory-1.json": {"selectedPatch": FACTORY[1]},
    "state-eight-parameters.json": {"selectedPatch": {"name": "Few", "parameters": {str(i): 0.5 for i in range(8)}}},
    "state-extremes.json": {"selectedPatch": {"name": "Edges", "parameters": parameters(1.0)}},
    "state-negative.json": {"selectedPatch": {"name": "Below", "parameters": parameters(-3.5)}},
    "state-resource.json": {"selectedPatch": full_preset(resources={"r": {"uuid": UUID, "filename": "../outside/secret.txt"}})},
}
for name, state in states.items():
    write("host_state", name, text(state))
write("host_state", "state-huge-values.json", b'{"selectedPatch": {"name": "Inf", "parameters": {"0": 1e39, "1": 1e39, "2": 1e39, "3": 1e39, "4": 1e39, "5": 1e39, "6": 1e39, "7": 1e39, "8": 1e39, "9": 1e39}}}')
# Over the caps of a bank's preset: a tag more than a preset may have, a
# parameter more, and a model of a few kilobytes that indents past the bytes
# of a bank file.
write("host_state", "state-tag-more.json",
      text({"selectedPatch": {"name": "Tags", "parameters": parameters(0.5), "tags": ["t"] * 65}}))
write("host_state", "state-parameter-more.json",
      json.dumps({"selectedPatch": {"name": "Wide", "parameters": {str(i): 0.5 for i in range(4097)}}},
                 separators=(",", ":")).encode())
write("host_state", "state-deep-model.json",
      b'{"selectedPatch":{"name":"Deep","parameters":' + json.dumps(parameters(0.5)).encode() +
      b',"model":{"a":' + b"[" * 1000 + b",".join([b"0"] * 2000) + b"]" * 1000 + b"}}}")
write("host_state", "garbage", b"\x00\xff not json {")
write("host_state", "empty", b"")

# Bank files and favourites -----------------------------------------------------
write("bank_file", "factory.json", text(FACTORY))
write("bank_file", "local.json", text([full_preset(), full_preset(id=UUID, name="Copy")]))
write("bank_file", "empty", b"")
write("bank_file", "object.json", b'{"name": "not a bank"}')
write("bank_file", "same-ids.json", text([{"id": UUID, "name": "A"}, {"id": UUID, "name": "B"}, {"name": "No id"}]))
write("bank_file", "truncated.json", text(FACTORY)[:200])
write("bank_file", "numbers.json", b"[1, 2, 3]")
# Markers the target turns into one preset more than a bank holds and a file
# one byte larger than a bank may be.
write("bank_file", "many", b'#many\n{"name": "P", "parameters": {"1": 0.5}}')
write("bank_file", "huge", b"#huge\n[]")
# One preset with two million tags in a file of the most bytes; and the most
# presets in a compact file whose written-back form is longer than a bank may
# be.
write("bank_file", "two-million-tags", b"#tags\na")
# A preset with a parameter more than a preset may have.
write("bank_file", "parameter-more.json",
      json.dumps([{"name": "Wide", "parameters": {str(i): 0.5 for i in range(4097)}}],
                 separators=(",", ":")).encode())
write("bank_file", "written-form-over-the-cap",
      b"#fill\n" + json.dumps({"name": "n" * 200, "parameters": {}, "tags": ["a"] * 25},
                              separators=(",", ":")).encode())

favorites = [
    {"id": FACTORY[0]["id"], "name": FACTORY[0]["name"], "bank_name": "Factory"},
    {"id": "5b0c3d64-8a4f-4c36-9f0e-1d2a7b3c4e5f", "name": "Wide", "bank_name": "Local"},
    {"id": "00000000-0000-0000-0000-000000000000", "name": "Gone", "bank_name": "Local"},
    {"id": "", "name": "No id", "bank_name": "Local"},
    {"id": UUID, "name": "Nowhere", "bank_name": "Missing"},
]
write("favorites_file", "favorites.json", text(favorites))
write("favorites_file", "empty", b"")
write("favorites_file", "object.json", b'{"id": 1}')
write("favorites_file", "wrong-types.json", b'[1, "x", null, {"bank_name": 5, "id": []}]')


# Bank archives ----------------------------------------------------------------
def qstring(value):
    data = value.encode("utf-16-be")
    return struct.pack(">I", len(data)) + data


def qbytes(content):
    packed = b"" if not content else struct.pack(">I", len(content)) + zlib.compress(content)
    return struct.pack(">I", len(packed)) + packed


def record(path, content):
    return qstring(path) + qbytes(content)


bank = text([full_preset(resources={"r": {"uuid": UUID, "filename": "loop.wav"}})])
write("bank_archive", "bank.zelmbank", record("/Resources/" + UUID, b"RIFF....WAVE") + record("/Mine.json", bank))
write("bank_archive", "bank-only.zelmbank", record("/Factory.json", text(FACTORY)))
write("bank_archive", "empty-file.zelmbank", record("/Empty.json", b""))
write("bank_archive", "escape.zelmbank", record("/../../outside/secret.txt", b"x") + record("/B.json", b"[]"))
write("bank_archive", "truncated.zelmbank", (record("/A.json", bank))[:-7])
write("bank_archive", "not-a-bank.zelmbank", record("/A.json", b'{"x": 1}') + record("/Resources/not-a-uuid", b"y"))
write("bank_archive", "empty-array.zelmbank", record("/A.json", b"[]"))
write("bank_archive", "numbers.zelmbank", record("/A.json", b"[1, 2, 3]"))
write("bank_archive", "same-record.zelmbank", record("/Mine.json", bank) + record("/Mine.json", b"[1, 2, 3]"))
write("bank_archive", "same-record-case.zelmbank", record("/Mine.json", bank) + record("/MINE.json", b"[]"))
# A marker the target turns into a bank record of one preset more than a bank holds.
write("bank_archive", "many", b'#many\n{"name": "P", "parameters": {}}')
write("bank_archive", "huge-claim.zelmbank", qstring("/A.json") + struct.pack(">I", 16) + struct.pack(">I", 0x7fffffff) + zlib.compress(b"[]")[:12])

# The same archives imported under names of their own (first line of the input).
for name, prefix in [("named-bank.zelmbank", b"Mine\n"), ("named-keep.zelmbank", b"keep\n"),
                     ("named-dots.zelmbank", b"..\n"), ("named-reserved.zelmbank", b"local\n")]:
    write("bank_archive", name, prefix + record("/Mine.json", bank))

# mapping.json -------------------------------------------------------------------
write("mapping_file", "mapping.json", text([{"0": 7}, {"3": 74}, {"7": 1}, {"3": 75}]))
write("mapping_file", "empty-array.json", b"[]")
write("mapping_file", "odd.json", b'[{"x": 5, "-1": 300, "99999999999": 1.5}, 3, [], {"2": "7"}]')
write("mapping_file", "garbage", b"{[")
# One entry more than a table holds, as objects and as members of one object.
write("mapping_file", "many-objects.json", json.dumps([{str(i): 1} for i in range(1001)]).encode())
write("mapping_file", "many-members.json", json.dumps([{str(i): 1 for i in range(1001)}]).encode())
# Markers the target turns into a FIFO, a link to /dev/zero and a huge sparse file.
write("mapping_file", "fifo", b"#fifo")
write("mapping_file", "dev-zero", b"#zero")
write("mapping_file", "huge", b"#huge")


# Settings file (INI: every key is the SHA-1 of its name) ---------------------------
def key(name):
    return hashlib.sha1(name.encode()).hexdigest()


settings = "\n".join([
    "[General]",
    f"{key('accessesCount')}=12",
    f"{key('colorScheme')}=2",
    f"{key('colorSchemeMode')}=1",
    f"{key('knobsSensitivity')}=0.75",
    f"{key('favorite')}=Slow Ringer",
    f"{key('mpePitchBendRange')}=24",
    f"{key('websiteUrl')}=https://example.invalid",
    f"{key('midiClockIn')}=true",
    f"{key('performanceVisible')}=false",
    # {"Keys": {"active": false}} as QSettings writes a map
    f"{key('activeInputMidiDevices')}=@Variant(\\0\\0\\0\\b\\0\\0\\0\\x1\\0\\0\\0\\x2\\0x\\0\\0\\0\\b\\0\\0\\0\\0\\x1\\0\\0\\0\\f\\0\\x61\\0\\x63\\0t\\0i\\0v\\0\\x65\\0\\0\\0\\x1\\0\\0)",
    "",
])
write("settings_file", "ZELM.conf", settings)
write("settings_file", "wrong-types.conf", f"[General]\n{key('colorScheme')}=-5\n{key('knobsSensitivity')}=nan\n{key('colorSchemeMode')}=@Invalid()\n")
write("settings_file", "empty", b"")
# A polygon claiming 0x47474747 points (found by the fuzzer: crashed the first read).
write("settings_file", "polygon-variant.conf", "[General]\nx=@Variant(\\0\\0\\0GGGGG)\n")
# The same value where a line-by-line reading misses it: after it a comment, a
# key quoted around "=", a quoted part across a line break, the date form, and
# in a later section.
write("settings_file", "variant-before-comment.conf", "[General]\nx=@Variant(\\0\\0\\0GGGGG);comment\n")
write("settings_file", "quoted-key.conf", '[General]\n"k=v"=@Variant(\\0\\0\\0GGGGG)\n')
write("settings_file", "quoted-line-break.conf", '[General]\nx="a\n",@Variant(\\0\\0\\0GGGGG)\n')
write("settings_file", "datetime.conf", "[General]\nx=@DateTime(\\0\\0\\0GGGGG)\n")
# An escape with more digits than an int holds (found by the fuzzer: undefined
# behaviour in the decoding); its low 16 bits spell the prefix.
write("settings_file", "overlong-escape.conf", "[General]\nx=\\x4000000040Variant(\\0\\0\\0GGGGG)\n")
write("settings_file", "second-section.conf", f"[General]\n{key('favorite')}=kept\n[other]\nx=@Variant(\\0\\0\\0GGGGG)\n")
# Starts with a byte-order mark, so the text is UTF-8: the list's first byte
# array holds four two-byte characters, and the item after it is a polygon
# of 0x47474747 points (read as Latin-1, a second byte array instead).
write("settings_file", "byte-order-mark.conf", base64.b64decode(
    "77u/W0dlbmVyYWxdCng9QFZhcmlhbnQoXDBcMFwwXDExXDBcMFwwXDJcMFwwXDBcMTRcMFwwXDBcMTDCgMKAwoDCgFwwXDBcMFwxNFwwXDBc"
    "MEdHR0dHQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQUFBQSkK"))
# Exactly as many keys as the reader takes, the product's own among them: the
# first save passes the key cap (found failing: every later change was lost).
keys = [f"{key('favorite')}=at the cap", f"{key('colorSchemeMode')}=1", f"{key('knobsSensitivity')}=0.25"]
keys += [f"{i:x}=" for i in range(10000 - len(keys))]
write("settings_file", "keys-at-the-cap.conf", "[General]\n" + "\n".join(keys) + "\n")
# One key more than the reader takes.
write("settings_file", "too-many-keys.conf", "[General]\n" + "a=\n" * 10001)
# Keys in sections, lists, escapes and the "@" forms the writer uses.
write("settings_file", "forms.conf", "\n".join([
    "[General]",
    f"{key('favorite')}=\"Slow, \\\"Ringer\\\" \\xe9\"",
    "list=a, \"b, c\", @@d",
    "values=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x1), @ByteArray(x\\0y), @Invalid()",
    "text=@String(a\\0\\x31)",
    "",
    "[%General]",
    "x=1",
    "",
    "[addon]",
    "com.corvessa.pack=true",
    "",
]))


# Companion-app byte stream (little-endian signed length, then JSON) ---------------
def frame(value):
    data = value if isinstance(value, bytes) else json.dumps(value, indent=4).encode()
    return struct.pack("<i", len(data)) + data


hello = frame({"recipient": "app", "device_name": "Tablet", "sender": "Companion"})
pong = frame({"recipient": "app", "pong": "", "sender": "Companion"})
midi = frame({"recipient": "zazezer", "status": 144, "data1": 60, "data2": 100})
clock = frame({"bpm": 120.5})
write("companion_frames", "session", hello + pong + midi + clock + frame({"live": {"mix": 0.5}}))
write("companion_frames", "malformed-then-valid", frame(b"{not json") + frame(b"[1, 2]") + frame(b"") + hello)
write("companion_frames", "negative-length", hello + struct.pack("<i", -1) + midi)
write("companion_frames", "length-above-limit", midi + struct.pack("<i", 16 * 1024 * 1024 + 1) + b"{}")
write("companion_frames", "length-at-limit", hello + struct.pack("<i", 16 * 1024 * 1024) + b"{}")
write("companion_frames", "split-header", hello + struct.pack("<i", 40)[:2])
write("companion_frames", "many-empty-objects", frame(b"{}") * 200)
write("companion_frames", "length-above-budget", hello + struct.pack("<i", 2 * 1024 * 1024) + b"{}")
write("companion_frames", "name-above-cap", frame({"recipient": "app", "device_name": "n" * 257}) + frame({"recipient": "app", "device_name": "m" * 256}))
write("companion_frames", "name-not-text", frame({"recipient": "app", "device_name": 7}) + frame({"recipient": "app", "device_name": "B", "pong": ""}))


# Service (SRV) record data from the DNS-SD responder: priority, weight, port, name -----
def srv(port, *labels, tail=b"\x00"):
    name = b"".join(bytes([len(label)]) + label for label in labels)
    return struct.pack(">HHH", 0, 0, port) + name + tail


write("service_record", "host", srv(19002, b"zelm-mdns", b"local"))
write("service_record", "escapes", srv(5000, b"a.b\\c d\x7f", "studi\u00f6".encode(), b"local"))
write("service_record", "root", srv(5000))
write("service_record", "compressed", srv(5000, b"host") [:-1] + b"\xc0\x0c")
write("service_record", "label-past-end", struct.pack(">HHH", 0, 0, 1) + b"\x09abc")
write("service_record", "trailing-bytes", srv(1, b"host", b"local", tail=b"\x00\x00"))
write("service_record", "long-name", srv(2, *([b"x" * 63] * 4)))


# Web API answers: the action, then answers (status index, body) ---------------------
SEP = b"\n--next--\n"
OK, CREATED, NO_CONTENT, REDIRECT, BAD, UNAUTHORIZED, FORBIDDEN, MISSING, FAILED = (
    b"\x00", b"\x02", b"\x03", b"\x04", b"\x05", b"\x06", b"\x07", b"\x08", b"\x09")
SIGNIN, SIGNUP, RESTORE, REPORT, ADDON = b"\x00", b"\x01", b"\x02", b"\x03", b"\x04"
GZIP_OK = b"\x40"


def gzipped(data):
    return gzip.compress(data, mtime=0)


profile = json.dumps({"id": "u-1", "email": "user@example.org", "meta": {"name": "User", "country": "NO"}}).encode()
usage = json.dumps({"zelm": {"status": "active", "maxDocs": 100, "totalDocs": 12}}).encode()


def qt_hash(text):
    """The hash a resource file keeps with each name (Qt's qt_hash)."""
    h = 0
    for c in text:
        h = (h << 4) + ord(c)
        h ^= (h & 0xf0000000) >> 23
        h &= 0x0fffffff
    return h


def resource_file(flags, data):
    """A compiled resource file (version 3) holding one file, /a, with the
    node flags and the data block given."""
    name = struct.pack(">HI", 1, qt_hash("a")) + "a".encode("utf-16-be")
    root = struct.pack(">IHIIQ", 0, 0x02, 1, 1, 0)
    node = struct.pack(">IHHHIQ", 0, flags, 0, 1, 0, 0)
    block = struct.pack(">I", len(data)) + data
    header = 24
    tree = header
    names = tree + len(root) + len(node)
    payload = names + len(name)
    return (b"qres" + struct.pack(">IIIII", 3, tree, payload, names, 0) + root + node + name + block)


def zstd_frame(descriptor, content_size):
    """A zstd frame whose header declares content_size (bytes as given) and
    whose one block repeats "a" once."""
    window = b"" if descriptor & 0x20 else b"\x00"
    return b"\x28\xb5\x2f\xfd" + bytes([descriptor]) + window + content_size + b"\x0b\x00\x00a"


ZSTD = 0x04
answers = {
    "signin": SIGNIN + OK + b'{"access": "tok-123"}' + SEP + OK + profile + SEP + OK + usage,
    "signin-refused": SIGNIN + UNAUTHORIZED + b'{"access": "tok-evil"}',
    "signin-error-with-token": SIGNIN + FAILED + b'{"access": "tok-evil"}',
    "signin-token-not-text": SIGNIN + OK + b'{"access": ["x"]}',
    "signin-token-line-break": SIGNIN + OK + b'{"access": "a\\r\\nX-Evil: 1"}',
    "signin-pending": SIGNIN + OK + b'{"access": "tok-1"}' + SEP + OK + b'{"status": "pending"}',
    "signin-profile-refused": SIGNIN + CREATED + b'{"access": "tok-1"}' + SEP + FORBIDDEN + b"{}",
    "signup": SIGNUP + CREATED + b'{"access": "tok-9"}',
    "signup-not-json": SIGNUP + OK + b"<html>error</html>",
    "restore": RESTORE + OK + profile + SEP + OK + profile + SEP + OK + usage,
    "restore-refused": RESTORE + UNAUTHORIZED + b"{}",
    "restore-unreachable": RESTORE + FAILED + b"",
    "restore-odd-types": RESTORE + OK + b'{"id": 5, "email": null, "meta": [1]}' + SEP + OK + b'{"id": 5}' + SEP + OK + b'{"zelm": {"maxDocs": "x", "totalDocs": 1e40}}',
    "report": REPORT + CREATED + b'{"id": 42}',
    "report-odd-ids": REPORT + OK + b'{"id": -1.5}',
    "report-huge-id": REPORT + OK + b'{"id": 1e300}',
    "report-error": REPORT + BAD + b'{"id": 7}',
    "addon": ADDON + OK + b'{"identifier": "pack-1", "name": "Pack", "size": 12}' + SEP + OK + b"qres\x00\x00\x00\x03abcd",
    "addon-escape-id": ADDON + OK + b'{"identifier": "../../outside/secret.txt", "name": "x", "size": 1e30}' + SEP + OK + b"qres",
    "addon-larger-than-announced": ADDON + OK + b'{"size": 2}' + SEP + OK + b"qres-and-more",
    "addon-not-a-resource": ADDON + OK + b'{"name": "Pack", "size": 3000000}' + SEP + OK + b"PK\x03\x04",
    "addon-refused": ADDON + OK + b"{}" + SEP + FORBIDDEN + b"qres",
    "addon-no-info": ADDON + MISSING + b"{}",
    "addon-zstd": ADDON + OK + b'{"size": 4096}' + SEP + OK + resource_file(ZSTD, zstd_frame(0x20, b"\x01")),
    "addon-zstd-huge": ADDON + OK + b'{"size": 4096}' + SEP + OK
    + resource_file(ZSTD, zstd_frame(0x80, struct.pack("<I", 0x60000000))),
    "addon-zstd-no-size": ADDON + OK + b'{"size": 4096}' + SEP + OK + resource_file(ZSTD, zstd_frame(0x00, b"")),
    "addon-zlib-huge": ADDON + OK + b'{"size": 4096}' + SEP + OK
    + resource_file(0x01, struct.pack(">I", 0x60000000) + zlib.compress(b"a")),
    "signin-redirect": SIGNIN + REDIRECT + b'{"access": "tok-moved"}',
    # A status byte with its high bit set pads the answer past the cap on answers read whole.
    "signin-above-cap": SIGNIN + b"\x80" + b'{"access": "tok-big"}',
    "report-above-cap": REPORT + b"\x82" + b'{"id": 42}',
    "addon-info-above-cap": ADDON + b"\x80" + b'{"name": "Pack", "size": 12}',
    # A status byte with bit 0x40 labels the body gzip.
    "signin-gzip": SIGNIN + GZIP_OK + gzipped(b'{"access": "tok-packed"}') + SEP + OK + profile,
    "signin-gzip-no-trailer": SIGNIN + GZIP_OK + gzipped(b'{"access": "tok-cut"}')[:-8],
    "signin-gzip-cut-in-half": SIGNIN + GZIP_OK + gzipped(b'{"access": "tok-half"}')[:20],
    "signin-gzip-empty-members": SIGNIN + GZIP_OK + gzipped(b"") * 40,
    "addon-gzip-members": ADDON + GZIP_OK + gzipped(b'{"name": "Pack", "size": 12}') + SEP + GZIP_OK
    + gzipped(b"qres\x00\x00") + gzipped(b"\x00\x03abcd"),
}


def pieces(action, *sizes):
    """An action byte that is followed by piece sizes (a byte each, the size
    less one): bodies are sent cut into pieces of those sizes, in turn."""
    return bytes([action[0] + 5 * len(sizes)]) + bytes(size - 1 for size in sizes)


# A sign-in answer of 200,029 bytes that gzip packs into a few hundred, and an
# add-on that packs as tightly: 64-byte pieces of them end where 64 KiB of
# inflated bytes do.
LARGE_SIGNIN = b'{"access": "tok-ann", "padding": "' + b"a" * 199993 + b'"}'
LARGE_ADDON = resource_file(0, b"a" * 300000)
answers.update({
    "signin-pieces-of-one": pieces(SIGNIN, 1) + OK + b'{"access": "tok-123"}' + SEP + OK + profile,
    "signin-gzip-large-pieces-64": pieces(SIGNIN, 64) + GZIP_OK + gzipped(LARGE_SIGNIN) + SEP + OK + profile,
    "signin-gzip-large-varied-pieces": pieces(SIGNIN, 32, 48, 100, 128, 7) + GZIP_OK + gzipped(LARGE_SIGNIN)
    + SEP + OK + profile,
    "addon-gzip-large-pieces-64": pieces(ADDON, 64) + OK
    + json.dumps({"name": "Pack", "size": len(LARGE_ADDON)}).encode() + SEP + GZIP_OK + gzipped(LARGE_ADDON),
})
for name, data in answers.items():
    write("web_answer", name, data)
