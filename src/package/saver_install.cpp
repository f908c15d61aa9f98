// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

int View360::InstallScreenSaver(const char*) { return -1; }
void View360::InstallCommand() {}

}  // namespace zelvo
