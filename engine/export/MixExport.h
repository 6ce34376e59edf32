#pragma once

#include "engine/export/OfflineMixRenderer.h"

#include <memory>

namespace corvantix::mixexport
{
/** The mix export as a part of the engine: owns the offline renderer, created on the first
    export. Needs the engine as the export sees it, which outlives this part's renderer (the
    renderer's thread drives it until shutDown). Message thread. */
class MixExport
{
public:
    struct Needs
    {
        ExportEngine& engine;
    };
    explicit MixExport (Needs);

    /** Hands the job to the renderer; a job while one runs is dropped. */
    void start (Job job);
    /** None until the first export. */
    OfflineMixRenderer* getRenderer() noexcept { return renderer.get(); }
    bool isBusy() const noexcept { return renderer != nullptr && renderer->isBusy(); }
    /** Cancels a render in flight and waits for its thread; before the graph it drives goes. */
    void shutDown() { renderer.reset(); }

private:
    Needs needs;
    std::unique_ptr<OfflineMixRenderer> renderer;
};
} // namespace corvantix::mixexport
