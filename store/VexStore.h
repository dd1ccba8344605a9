#pragma once
// vexre64, the embedded calendar store behind the store interface (outlook/RedemptionApi.h).
//
// Loading: the library exports DllGetClassObject and DllCanUnloadNow (C linkage) and nothing
// else. It knows one class, CLSID_RDOSession; its class factory creates a session that answers
// IRDOSession, IVexPickerRegistry and IVexWaitRegistry. The host's wait callback, when one is
// registered, is asked about every 50 ms while a call waits on a CalDAV server; S_FALSE abandons
// the request and the call fails with E_ABORT (a listing abandoned so is read again next time).
// DllCanUnloadNow answers S_OK once no object of the library (factory, session, folder, items,
// item, text) is referenced any more.
//
// Profiles: a profile is one SQLite file. Logon with no profile name opens the file named by
// the environment variable VEXSTORE_PROFILE, else the default profile
// $XDG_DATA_HOME/Vexora/Store/default.vexstore (~/.local/share when XDG_DATA_HOME is not an
// absolute path). A profile name given to Logon names the file directly. A missing file is
// created with the message store "Personal Folders" and the default folders of a new profile:
// Calendar, Contacts, Deleted Items, Drafts, Inbox, Journal, Junk E-mail, Notes, Outbox,
// Sent Items, Tasks.
//
// Bitness: a profile that belongs to a program of the other bitness says so in its settings
// table, e.g. for a 64-bit library:
//     INSERT OR REPLACE INTO settings(key, value) VALUES('bitness', '32');
// The class factory then refuses to create the session with CO_E_WRONGOSFORAPP (and so does
// Logon), which is how the program learns to start its companion of the other bitness.
// The value '64' (or no row) lets a 64-bit library work.
//
// Entry identifiers of message stores, folders and items are 32 upper-case hexadecimal digits;
// lower-case digits are accepted. Folder paths read "\\Personal Folders\Calendar".
//
// CalDAV accounts: every account of the profile (store/local/ProfileAccounts.h, managed with the
// vexstore command) is one more message store, named after the account, whose folders are the
// account's calendars ("\\work\Work"). Its entry identifiers are the hexadecimal digits of the
// account's name (message store) and of the hrefs of the calendar (folder) and of the calendar
// object (item); see store/caldav/CalDavBackend.h. Logon contacts no server.
//
// Dates cross the interface as local-time OLE dates. Instants (times with a zone or in UTC)
// are kept in UTC and shown in the process's local time zone; floating times and all-day
// events keep their wall-clock value.
//
// Import reads the first event of a file. Its calendar text is kept as written (the calendar's
// properties, the time zones the event uses, the event with its alarms), so SaveAs in the same
// format gives it back; SaveAs in the other format converts it (vCalendar 1.0 with UTC times,
// quoted-printable UTF-8 where a value needs it). A file that declares VERSION:1.0 is read as
// vCalendar and one that declares VERSION:2.0 as iCalendar, whatever format number is given.
// vCalendar text is read by a reader of our own; iCalendar text through libical.
//
// Time zones (TimeZones.h): a time with a TZID, in either format, is read in the calendar's own
// VTIMEZONE of that TZID when it is usable, else in the IANA zone the name stands for (IANA
// names, Olson path prefixes, Windows zone IDs and display names), else as a floating time. The
// expansion of a definition is bounded; a definition past the bound is not used. What the store
// decided on its own there is written to the store's log, the profile file's name followed by
// ".log" (StoreLog.h). iCalendar text keeps a VTIMEZONE for every TZID that its event uses and
// that can be resolved: the file's own when usable, else the IANA zone's under the same TZID.
//
// Delete removes the item for good, whatever the flags.
//
// Failure codes (ostrel::com): STG_E_FILENOTFOUND (file to import missing), VEX_E_NO_EVENT,
// VEX_E_PARSE (unreadable calendar text or filter), VEX_E_UNKNOWN_PROP (Sort), MAPI_E_NOT_FOUND
// (stale identifier, missing folder path, deleted item), MAPI_E_INVALID_ENTRYID (empty or
// malformed identifier), VEX_E_NOT_LOGGED_ON, VEX_E_STORE (database failure), E_INVALIDARG,
// E_ABORT (the host's wait callback said stop).
// GetLastErrorText on any object returns the message of the last failure on the calling thread.
