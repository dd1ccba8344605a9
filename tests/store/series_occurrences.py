#!/usr/bin/python3
"""Reads recurring series independently of the store, one line per result, sorted.

  ics FILE...           every occurrence of every series of iCalendar files, expanded with
                        python3-icalendar and dateutil's rrule: the rule's occurrences, less
                        EXDATE, with each changed occurrence (RECURRENCE-ID) in place of the one
                        it changes: "UID|start|end|summary"
  vcs FILE...           what a vCalendar 1.0 reader sees in .vcs files, read here with strict
                        vCalendar unfolding (a fold keeps its white space; quoted-printable soft
                        breaks are removed): per series "SERIES|UID|start|end|summary|EXDATE,..."
                        and per event that changes an occurrence "EVENT|UID|start|end|summary|
                        recurrence ID"
  vcs-expected FILE...  the same lines as a vCalendar text of the iCalendar files should give
                        them: the series with an EXDATE for every excluded and every changed
                        occurrence, and every changed occurrence as an event of its own
  vcs-expected-per-calendar FILE...
                        the same, where only a changed occurrence in the series' own calendar
                        counts as one of the series (as the split cuts a file)

Times are in UTC ("...Z"), days as "YYYYMMDD". Rules without an end are expanded to their first
300 occurrences. Exit status 77 when python3-icalendar or dateutil is missing."""
import datetime
import itertools
import re
import sys

try:
    import icalendar
    from dateutil import rrule
except ImportError:
    sys.exit(77)

UTC = datetime.timezone.utc
LIMIT = 300


def stamp(value):
    if isinstance(value, datetime.datetime):
        if value.tzinfo is None:
            return value.strftime("%Y%m%dT%H%M%S")
        return value.astimezone(UTC).strftime("%Y%m%dT%H%M%SZ")
    return value.strftime("%Y%m%d")


def localize(naive, tz):
    if tz is None:
        return naive
    if hasattr(tz, "localize"):
        return tz.normalize(tz.localize(naive))
    return naive.replace(tzinfo=tz)


def event_times(event):
    start = event["DTSTART"].dt
    if "DTEND" in event:
        end = event["DTEND"].dt
    elif "DURATION" in event:
        end = start + event["DURATION"].dt
    elif isinstance(start, datetime.datetime):
        end = start
    else:
        end = start + datetime.timedelta(days=1)
    return start, end


def date_list(event, name):
    values = event.get(name)
    if values is None:
        return []
    if not isinstance(values, list):
        values = [values]
    return [d.dt for v in values for d in v.dts]


def expand(series):
    """The occurrences of a series' own event: (start, end) pairs."""
    start, end = event_times(series)
    length = end - start
    if "RRULE" not in series:
        return [(start, end)]
    rule = dict(series["RRULE"])
    until = rule.pop("UNTIL", [None])[0]
    text = icalendar.prop.vRecur(rule).to_ical().decode()
    timed = isinstance(start, datetime.datetime)
    tz = start.tzinfo if timed else None
    naive = start.replace(tzinfo=None) if timed else datetime.datetime.combine(start, datetime.time())
    recurrence = rrule.rrulestr(text, dtstart=naive)
    if until is not None:
        if isinstance(until, datetime.datetime):
            if until.tzinfo is not None and tz is not None:
                until = until.astimezone(tz)
            until = until.replace(tzinfo=None)
        else:
            until = datetime.datetime.combine(until, datetime.time(23, 59, 59))
        recurrence = recurrence.replace(until=until)
    out = []
    for occurrence in itertools.islice(recurrence, LIMIT):
        begin = localize(occurrence, tz) if timed else occurrence.date()
        out.append((begin, begin + length))
    return out


def calendars_of(path):
    with open(path, "rb") as handle:
        return icalendar.Calendar.from_ical(handle.read(), multiple=True)


def events_of(path):
    """The events of every calendar of a file."""
    return [event for calendar in calendars_of(path) for event in calendar.walk("VEVENT")]


def ics_occurrences(paths):
    series, changed = {}, {}
    lines = []
    for path in paths:
        for event in events_of(path):
            uid = str(event.get("UID", ""))
            if "RECURRENCE-ID" in event and uid:
                changed.setdefault(uid, []).append(event)
            elif uid and uid in series:
                raise SystemExit(f"two series with the UID {uid}")
            elif uid:
                series[uid] = event
            else:
                lines += occurrence_lines("", event, [])
    for uid, event in series.items():
        lines += occurrence_lines(uid, event, changed.pop(uid, []))
    for uid, events in changed.items():  # changed occurrences without their series
        for event in events:
            start, end = event_times(event)
            lines.append("|".join([uid, stamp(start), stamp(end), str(event.get("SUMMARY", ""))]))
    return lines


def occurrence_lines(uid, event, changes):
    excluded = {stamp(d) for d in date_list(event, "EXDATE")}
    replaced = {stamp(c["RECURRENCE-ID"].dt): c for c in changes}
    lines = []
    summary = str(event.get("SUMMARY", ""))
    for start, end in expand(event):
        key = stamp(start)
        if key in excluded:
            continue
        change = replaced.pop(key, None)
        if change is not None:
            start, end = event_times(change)
            lines.append("|".join([uid, stamp(start), stamp(end), str(change.get("SUMMARY", ""))]))
        else:
            lines.append("|".join([uid, stamp(start), stamp(end), summary]))
    for change in replaced.values():  # a change of an occurrence beyond the expanded ones
        start, end = event_times(change)
        lines.append("|".join([uid, stamp(start), stamp(end), str(change.get("SUMMARY", ""))]))
    return lines


def vcs_expected(paths, per_calendar=False):
    lines = []
    groups = [list(c.walk("VEVENT")) for p in paths for c in calendars_of(p)] if per_calendar \
        else [events_of(p) for p in paths]
    for events in groups:
        for event in events:
            uid = str(event.get("UID", ""))
            start, end = event_times(event)
            summary = str(event.get("SUMMARY", ""))
            if "RECURRENCE-ID" in event:
                lines.append("|".join(["EVENT", uid, stamp(start), stamp(end), summary,
                                       stamp(event["RECURRENCE-ID"].dt)]))
                continue
            excluded = {stamp(d) for d in date_list(event, "EXDATE")}
            excluded |= {stamp(e["RECURRENCE-ID"].dt) for e in events
                         if "RECURRENCE-ID" in e and str(e.get("UID", "")) == uid}
            lines.append("|".join(["SERIES", uid, stamp(start), stamp(end), summary, ",".join(sorted(excluded))]))
    return lines


def strict_vcal_lines(data):
    """Logical lines by vCalendar 1.0: a line end followed by white space is removed and the
    white space kept; a quoted-printable value ending in "=" goes on on the next line."""
    physical = re.split(rb"\r\n|\n", data)
    lines = []
    for p in physical:
        if lines and p[:1] in (b" ", b"\t"):
            lines[-1] += p
        elif lines and lines[-1].endswith(b"=") and b"QUOTED-PRINTABLE" in lines[-1].split(b":", 1)[0].upper():
            lines[-1] = lines[-1][:-1] + p
        elif p:
            lines.append(p)
    return lines


def vcal_value(line):
    head, _, value = line.partition(b":")
    if b"QUOTED-PRINTABLE" in head.upper():
        value = re.sub(rb"=([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]), value)
    return head.split(b";")[0].upper().decode(), value.decode("utf-8").replace("\r\n", "\n")


def vcal_time(value, all_day):
    value = value.strip()
    if all_day and re.fullmatch(r"\d{8}T000000", value):
        return value[:8]
    return value


def vcs_lines(paths):
    lines = []
    for path in paths:
        with open(path, "rb") as handle:
            data = handle.read()
        event = None
        for line in strict_vcal_lines(data):
            name, value = vcal_value(line)
            if name == "BEGIN" and value.strip().upper() == "VEVENT":
                event = {}
            elif name == "END" and value.strip().upper() == "VEVENT" and event is not None:
                all_day = event.get("X-MICROSOFT-CDO-ALLDAYEVENT", [""])[0].upper() == "TRUE"
                times = [vcal_time(event.get(n, [""])[0], all_day) for n in ("DTSTART", "DTEND")]
                fields = [event.get("UID", [""])[0]] + times + [event.get("SUMMARY", [""])[0]]
                if "X-ICAL-RECURRENCE-ID" in event:
                    lines.append("|".join(["EVENT"] + fields
                                          + [vcal_time(event["X-ICAL-RECURRENCE-ID"][0], all_day)]))
                else:
                    excluded = sorted({vcal_time(d, all_day) for v in event.get("EXDATE", [])
                                       for d in v.split(";") if d.strip()})
                    lines.append("|".join(["SERIES"] + fields + [",".join(excluded)]))
                event = None
            elif event is not None:
                event.setdefault(name, []).append(value)
    return lines


def main():
    modes = {"ics": ics_occurrences, "vcs": vcs_lines, "vcs-expected": vcs_expected,
             "vcs-expected-per-calendar": lambda paths: vcs_expected(paths, per_calendar=True)}
    if len(sys.argv) < 3 or sys.argv[1] not in modes:
        sys.stderr.write(__doc__)
        return 2
    lines = modes[sys.argv[1]](sys.argv[2:])
    for line in sorted(lines):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
