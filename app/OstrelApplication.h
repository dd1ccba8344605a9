#pragma once
#include <QApplication>

namespace ostrel {

// The application object. No exception may leave an event handler into Qt: one that escapes is
// dropped here (it was logged where it was raised) and the event loop goes on.
class OstrelApplication : public QApplication {
public:
    OstrelApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace ostrel
