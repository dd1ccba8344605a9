#!/usr/bin/python3
"""Lists the events of calendar files with an independent reader (python3-icalendar), one line
per event, sorted: UID, summary, start, end, recurrence, location, description. Dates with a time
zone are given in UTC. Arguments: files or folders (their .ics files). Exit status 77 when the
reader is missing."""
import datetime
import os
import sys

try:
    import icalendar
except ImportError:
    sys.exit(77)


def text(value):
    if value is None:
        return ""
    if hasattr(value, "to_ical"):
        if hasattr(value, "dt"):
            dt = value.dt
            if isinstance(dt, datetime.datetime) and dt.tzinfo is not None:
                return dt.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
            if isinstance(dt, datetime.datetime):
                return dt.strftime("%Y%m%dT%H%M%S")
            if isinstance(dt, datetime.date):
                return dt.strftime("%Y%m%d")
        raw = value.to_ical()
        return raw.decode() if isinstance(raw, bytes) else str(raw)
    return str(value)


def files(arguments):
    for argument in arguments:
        if os.path.isdir(argument):
            for name in sorted(os.listdir(argument)):
                if name.lower().endswith(".ics"):
                    yield os.path.join(argument, name)
        else:
            yield argument


lines = []
for path in files(sys.argv[1:]):
    with open(path, "rb") as handle:
        calendar = icalendar.Calendar.from_ical(handle.read())
    for event in calendar.walk("VEVENT"):
        fields = [event.get(name) for name in ("UID", "SUMMARY", "DTSTART", "DTEND", "RRULE", "LOCATION", "DESCRIPTION")]
        lines.append("|".join(text(f).replace("\r\n", " ").replace("\n", "\\n") for f in fields))
for line in sorted(lines):
    print(line)
