// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

void View360::ExportViewer(char target[kMaxPath]) { target[0] = 0; }
void View360::ExportCommand() {}

}  // namespace zelvo
