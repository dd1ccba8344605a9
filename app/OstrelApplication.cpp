/*
 * Every event is delivered through QApplication::notify inside a catch-all; an escaping exception
 * makes the event count as unhandled.
 */
#include "app/OstrelApplication.h"

namespace ostrel {

OstrelApplication::OstrelApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool OstrelApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        return false;
    }
}

} // namespace ostrel
