"""Reads calendar files with Debian's python3-icalendar, independently of Ostrel's code, and prints
one line per file:

    <path> calendars=<n> events=<n> others=<n> undefined=<TZID>|<TZID>...

`others` counts the components below the calendars that are neither events (with what they hold)
nor time zones; `undefined` lists the TZID parameters of events that no time zone of the file
defines. Exit status 3 when the module is missing, 1 when a file does not parse.
"""
import sys

try:
    import icalendar
except ImportError:
    sys.exit(3)


def tzid_parameters(component):
    for _, value in component.property_items(recursive=True, sorted=False):
        for item in value if isinstance(value, list) else [value]:
            params = getattr(item, "params", None)
            if params and "TZID" in params:
                yield str(params["TZID"])


def main():
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            data = f.read()
        try:
            calendars = icalendar.Calendar.from_ical(data, multiple=True)
        except Exception as error:  # a file that does not parse is the finding
            print(f"{path} unreadable: {error}")
            sys.exit(1)
        events = others = 0
        defined, used = set(), set()
        for calendar in calendars:
            for component in calendar.subcomponents:
                if component.name == "VEVENT":
                    events += 1
                    used.update(tzid_parameters(component))
                elif component.name == "VTIMEZONE":
                    defined.add(str(component["TZID"]))
                else:
                    others += 1
        undefined = "|".join(sorted(used - defined))
        print(f"{path} calendars={len(calendars)} events={events} others={others} undefined={undefined}")


main()
