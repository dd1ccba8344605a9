#!/usr/bin/python3
"""Compares the text properties of the first event of calendar files, read independently of the
store: iCalendar with python3-icalendar, vCalendar 1.0 with the small reader below.

    compare_text_properties.py MANIFEST

Each manifest line holds, tab-separated: the source file, its format (ics or vcs), then pairs of
an output file and its format. For every output the script prints one line:
    OK <source> <output>
    LOST <source> <output> <property>: <expected> != <got>
    SKIP <source> <reason>           (the source cannot be read independently)
Exit status 77 when python3-icalendar is missing, 0 otherwise.
"""
import codecs
import re
import sys

try:
    import icalendar
except ImportError:
    print("python3-icalendar is not installed")
    sys.exit(77)

# The text properties compared, and those the other format has no place for (they travel as
# X- properties and are compared when the file comes back in its own format).
TEXT = ["SUMMARY", "DESCRIPTION", "LOCATION", "CATEGORIES", "UID", "URL", "CLASS", "ATTENDEE",
        "ORGANIZER", "COMMENT", "CONTACT", "RESOURCES"]
VCAL_HAS = {"SUMMARY", "DESCRIPTION", "LOCATION", "CATEGORIES", "UID", "URL", "CLASS", "ATTENDEE",
            "ORGANIZER", "RESOURCES"}


def cp1252_fallback(error):
    """Decodes a byte that is not part of a valid UTF-8 sequence as Windows-1252 (its five unassigned
    bytes as the C1 controls of the same value), as the program reads text without a byte-order mark."""
    byte = error.object[error.start:error.start + 1]
    try:
        return byte.decode("cp1252"), error.start + 1
    except UnicodeDecodeError:
        return chr(byte[0]), error.start + 1


codecs.register_error("cp1252-fallback", cp1252_fallback)


def decode_bytes(data, charset=None):
    if charset and charset.upper().replace("_", "-") not in ("UTF-8", "UTF8"):
        try:
            return data.decode(charset)
        except (LookupError, UnicodeDecodeError):
            pass
    return data.decode("utf-8", errors="cp1252-fallback")


def split_escaped(text, separator):
    """Splits at separators that are not escaped by a backslash; the items keep their escapes."""
    items, current, i = [], "", 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            current += text[i:i + 2]
            i += 2
            continue
        if text[i] == separator:
            items.append(current)
            current = ""
        else:
            current += text[i]
        i += 1
    items.append(current)
    return items


def address(value, cn):
    v = str(value).strip()
    if v.lower().startswith("mailto:"):
        v = v[7:]
    return (v.lower(), (cn or "").strip())


def read_ical(path):
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        data = data[3:]
    if data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff"):
        text = data.decode("utf-16")
    else:
        text = decode_bytes(data)
    cal = icalendar.Calendar.from_ical(text)
    for event in cal.walk("VEVENT"):
        if getattr(event, "errors", None):
            raise ValueError("python3-icalendar left out properties it could not read")
        props = {}
        for name, value in event.property_items(recursive=False):
            name = name.upper()
            if name not in TEXT:
                continue
            values = value if isinstance(value, list) else [value]
            for v in values:
                if name in ("ATTENDEE", "ORGANIZER"):
                    props.setdefault(name, []).append(address(v, v.params.get("CN") if hasattr(v, "params") else None))
                elif name == "CATEGORIES":
                    continue  # read from the lines below: the module splits escaped commas
                else:
                    props.setdefault(name, []).append(str(v).replace("\r\n", "\n"))
        categories = raw_lines(text, "CATEGORIES")
        for line in categories:
            props.setdefault("CATEGORIES", []).extend(
                unescape(c) for c in split_escaped(line, ",") if unescape(c).strip())
        return props
    return None


def raw_lines(text, wanted):
    """The values of the first event's properties of a name, unfolded, as written."""
    values, depth, inside, unfolded = [], 0, False, []
    for line in re.split(r"\r\n|\n|\r", text):
        if unfolded and line[:1] in (" ", "\t"):
            unfolded[-1] += line[1:]
        else:
            unfolded.append(line)
    for line in unfolded:
        name = re.split(r"[;:]", line, 1)[0].strip().upper()
        value = line.split(":", 1)[1] if ":" in line else ""
        if name == "BEGIN":
            depth += 1
            if value.strip().upper() == "VEVENT" and not inside and depth <= 2:
                inside, event_depth = True, depth
        elif name == "END":
            if inside and depth == event_depth:
                return values
            depth -= 1
        elif inside and depth == event_depth and name == wanted:
            values.append(value)
    return values


def unescape(v):
    return re.sub(r"\\(.)", lambda m: "\n" if m.group(1) in "nN" else m.group(1), v)


def read_vcal(path, ical=False):
    """vCalendar 1.0 lines (quoted-printable, charsets, "Name <address>" attendees); with ical,
    the same reading of iCalendar lines, for files python3-icalendar refuses as a whole."""
    with open(path, "rb") as f:
        raw = f.read()
    if raw.startswith(b"\xef\xbb\xbf"):
        raw = raw[3:]
    elif raw.startswith(b"\xff\xfe") or raw.startswith(b"\xfe\xff"):
        raw = raw.decode("utf-16").encode("utf-8")
    physical = re.split(rb"\r\n|\n|\r", raw)
    lines = []
    qp = False
    for p in physical:
        if lines and qp and lines[-1].endswith(b"="):
            lines[-1] = lines[-1][:-1] + p
            continue
        if lines and p[:1] in (b" ", b"\t"):
            lines[-1] += p[1:]
            continue
        lines.append(p)
        head = p.split(b":", 1)[0].upper()
        qp = b"QUOTED-PRINTABLE" in head and not ical
    stack = []
    props = {}
    found = False
    for line in lines:
        if b":" not in line:
            continue
        # The name and parameters end at the first colon outside quotes.
        colon, quoted = 0, False
        while colon < len(line) and (quoted or line[colon:colon + 1] != b":"):
            quoted = quoted != (line[colon:colon + 1] == b'"')
            colon += 1
        if colon >= len(line):
            # A quote left open: the name is read up to the first colon, without parameters.
            head, value = line.split(b":", 1)
            head = re.split(rb"[;]", head, 1)[0]
        else:
            head, value = line[:colon], line[colon + 1:]
        parts = [p for p in re.split(r';(?=(?:[^"]*"[^"]*")*[^"]*$)', head.decode("ascii", errors="replace"))]
        name = parts[0].strip().upper()
        params = {}
        for p in parts[1:]:
            if "=" in p:
                k, v = p.split("=", 1)
                params[k.strip().upper()] = v.strip().strip('"')
            else:
                params[p.strip().upper()] = ""
        # Blocks by name: an END closes the innermost open block of its name (and those inside
        # it); an END that matches no open block closes nothing.
        block = value.strip().upper()
        if name == "BEGIN":
            stack.append(block)
            if block == b"VEVENT" and not found:
                found = True
                event_depth = len(stack)
            continue
        if name == "END":
            if block in stack:
                while stack and stack.pop() != block:
                    pass
            if found and len(stack) < event_depth:
                return props
            continue
        if not found or len(stack) != event_depth:
            continue
        if params.get("ENCODING", "").upper() == "QUOTED-PRINTABLE" or "QUOTED-PRINTABLE" in params:
            value = re.sub(rb"=([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), value)
        text = decode_bytes(value, params.get("CHARSET")).replace("\r\n", "\n")
        if ical and name in ("ATTENDEE", "ORGANIZER"):
            props.setdefault(name, []).append(address(text, params.get("CN")))
        elif name in ("ATTENDEE", "ORGANIZER", "X-ORGANIZER"):
            if name != "ATTENDEE" or params.get("ROLE", "").upper() == "ORGANIZER":
                name = "ORGANIZER"
            m = re.match(r"^(.*)<([^<>]*)>\s*$", text.strip())
            cn, addr = (m.group(1).strip().strip('"'), m.group(2)) if m else (params.get("CN"), text)
            props.setdefault(name, []).append(address(addr, cn))
        elif name == "CATEGORIES":
            sep = "," if ical else ";" if ";" in text else ","
            props.setdefault(name, []).extend(
                unescape(c).strip() for c in split_escaped(text, sep) if unescape(c).strip())
        elif name in TEXT:
            props.setdefault(name, []).append(unescape(text))
    return props if found else None


def read(path, fmt, by_lines=False):
    """The text properties and whether they were read line by line: python3-icalendar refuses a
    whole file for one value it cannot parse (a date, a duration); the text properties of such a
    file, and of what the store makes of it in the same format, are then read line by line."""
    if fmt != "ics":
        return read_vcal(path), False
    if not by_lines:
        try:
            return read_ical(path), False
        except ValueError:
            pass
    return read_vcal(path, ical=True), True


def main():
    for entry in open(sys.argv[1], encoding="utf-8"):
        fields = entry.rstrip("\n").split("\t")
        source, fmt = fields[0], fields[1]
        try:
            expected, by_lines = read(source, fmt)
        except Exception as e:  # the independent reader refuses the file
            print(f"SKIP {source} {type(e).__name__}")
            continue
        if expected is None:
            print(f"SKIP {source} no event")
            continue
        for out, out_fmt in zip(fields[2::2], fields[3::2]):
            try:
                got, _ = read(out, out_fmt, by_lines)
            except Exception as e:
                print(f"LOST {source} {out} the output cannot be read: {e}")
                continue
            got = got or {}
            lost = []
            for name in TEXT:
                if out_fmt != fmt and name not in VCAL_HAS:
                    continue
                want, have = expected.get(name, []), got.get(name, [])
                if name in ("CATEGORIES", "ATTENDEE"):
                    want, have = sorted(want), sorted(have)
                if name == "UID" and not want and len(have) == 1 and have[0].strip():
                    continue  # an event without a UID is given one by the store
                if want != have:
                    lost.append(f"{name}: {want!r} != {have!r}")
            if lost:
                print(f"LOST {source} {out} " + "; ".join(lost))
            else:
                print(f"OK {source} {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
