// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

int View360::LoadSurfaces_360(const char*, uint32_t) { return 1; }

}  // namespace zelvo
