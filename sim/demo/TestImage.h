// The demo's 64 x 64 test PNG, made at build time (MakeTestImage.cpp):
// red top left, green top right, blue bottom left, and bottom right white
// with an alpha ramp from 0 at its left edge to 255 at its right.
#pragma once

#include "platform/Uefi.h"

constexpr INT32 DEMO_TEST_IMAGE_SIZE = 64;
constexpr UINT32 DEMO_TEST_IMAGE_TOP_LEFT = 0xFFFF0000;
constexpr UINT32 DEMO_TEST_IMAGE_TOP_RIGHT = 0xFF00FF00;
constexpr UINT32 DEMO_TEST_IMAGE_BOTTOM_LEFT = 0xFF0000FF;

extern const UINT8 gDemoTestImagePng[];
extern const UINTN gDemoTestImagePngSize;
