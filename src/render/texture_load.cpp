// Not built yet: placeholders that keep the program linking until this part lands.
#include "app/view360.h"

namespace zelvo {

int View360::LoadImageEntry(const char*, std::unique_ptr<gfx::Texture>*, int32_t*, int32_t*, int,
                            int32_t*, int32_t*) {
    return -1;
}
int View360::LoadBitmap(std::FILE*, long, bool, std::unique_ptr<gfx::Texture>*, int32_t*, int32_t*,
                        int, int32_t*, int32_t*) {
    return -1;
}
void View360::DitherImage(DecodedImage*, int, int, int) {}
void View360::HalveImage(DecodedImage*) {}

}  // namespace zelvo
