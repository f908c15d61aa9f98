// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

void View360::UpdateCamera() {}
int16_t View360::SmoothRandom() { return 0; }

}  // namespace zelvo
