// A minimal program that runs only the start-up's session step with the real process (its own
// program file, the real program start), then reports what came of it on standard output.
// The relaunch tests copy it under the program's file names.
#include "app/SessionStartup.h"
#include "outlook/uRedemptionLoader.h"

#include <cstdio>

int main()
{
    ostrel::SessionStartup startup = ostrel::StartStoreSession(ostrel::RedemptionLoader());
    std::printf("session=%d quit=%d version=%s\n", startup.session ? 1 : 0, startup.quitRequested ? 1 : 0,
                startup.officeVersion.c_str());
    return 0;
}
