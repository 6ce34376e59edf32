#pragma once

#include "engine/export/Mp3Writer.h"

#include "platform/SlotPipe.h"

#include <memory>
#include <vector>

/** An Mp3Writer fed from the export's render thread: the rendered blocks are gathered into a few
    large slots and LAME encodes each full slot on a thread of its own while the next blocks
    render, as a pipe between a mixer and an encoder would run them. Neither thread is the
    message thread or the audio thread; the render waits only while every slot is full. */
class Mp3EncoderThread
{
public:
    explicit Mp3EncoderThread (std::unique_ptr<Mp3Writer> writer);
    /** Without finish() (a failed or cancelled export): the blocks still waiting are dropped. */
    ~Mp3EncoderThread();
    Mp3EncoderThread (const Mp3EncoderThread&) = delete;
    Mp3EncoderThread& operator= (const Mp3EncoderThread&) = delete;

    /** Copies one block in; false once a slot failed to encode or be written. */
    bool write (const float* left, const float* right, int numFrames);
    /** Encodes what waits, finishes the file and joins the thread; false when any block failed. */
    bool finish();

private:
    struct Slot
    {
        std::vector<float> left, right;
        int frames = 0;
    };

    std::unique_ptr<Mp3Writer> writer;
    corvantix::SlotPipe<Slot> pipe;   // after the writer: its thread ends first
    Slot* filling = nullptr;          // the render thread's slot, not yet handed over
};
