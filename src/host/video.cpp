// Video output. Minimal body until the filters arrive: nothing is uploaded, and present
// shows the background and the menu.
#include "video.h"

#include "host.h"
#include "ui/ui.h"

void upload(const uint8_t*, uint64_t, uint64_t) {}

void present() {
    int ow = 0, oh = 0;
    SDL_GetCurrentRenderOutputSize(G.renderer, &ow, &oh);
    SDL_FRect picture = {0, 0, float(ow), float(oh)};
    bezel_draw(G.renderer, ui_config.bezel, ui_config.bezel_fit, &picture, ow, oh);
    ui_draw();
    SDL_RenderPresent(G.renderer);
}
