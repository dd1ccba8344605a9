// A module loaded at run time (as the window module is): its throws reach the program's capture.
#include "platform/Exceptions.h"

extern "C" __attribute__((visibility("default"))) int CaptureTestModuleThrowLine()
{
    return __LINE__ + 5;
}

extern "C" __attribute__((visibility("default"))) void CaptureTestModuleThrow()
{
    throw ostrel::EConvertError("thrown in a module");
}
