// A stand-in for the system's JPEG decoder until it exists: it takes the
// JPEG place of the decoder choice and fails every decode, so a JPEG file
// gives the image cache's placeholder.
#pragma once

#include "gfx/ImageDecoder.h"

// A new decoder (one reference), or null without memory.
gfx::ImageDecoder *CreateJpegDecoder(VOID);
