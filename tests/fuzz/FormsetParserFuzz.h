// What the formset parser fuzz target and its replay share: the seed
// formsets of the replay corpus, whose IFR (the forms package without its
// header) the target takes as input.
#pragma once

#include <vector>

#include "engine/forms/ifr/FormsetParser.h"
#include "tools/ifr/IfrBuilder.h"

namespace parserfuzz {

inline constexpr EFI_GUID kFormsetGuid = {0x4F1D7A30, 0x6C29, 0x4E85, {0x9B, 0x43, 0x17, 0xAE, 0x5D, 0x02, 0xC8, 0x61}};
inline constexpr EFI_GUID kStoreGuid = {0x61B8E2D4, 0x3A07, 0x4F9C, {0x8D, 0x55, 0xE0, 0x19, 0x7B, 0x46, 0xA3, 0x2F}};

// Seed IFR: varstores of each kind, forms that refer to each other, every
// kind of question with options, defaults, refreshes and conditions, a
// form map; and the malformed shapes the corpus starts from.
inline std::vector<std::vector<UINT8>> SeedFormsets() {
  using ifrbuild::IfrBuilder;
  using ifrbuild::Question;
  std::vector<std::vector<UINT8>> Out;
  {
    IfrBuilder I;
    I.FormSet(kFormsetGuid, 2, 3, {gPlatformSetupClassGuid}).GuidClass(1);
    I.DefaultStore(0, 4).DefaultStore(1, 5);
    I.VarStore(kStoreGuid, 1, 16, "Store").VarStoreEfi(kStoreGuid, 2, 7, 8, "Efi").VarStoreNameValue(3, kStoreGuid);
    I.Form(1, 6);
    I.Subtitle(7, 0).Ref({8, 9, 0x10, 0, 0, 0}, 2);
    I.SuppressIf().EqIdVal(0x11, 1).End();
    I.OneOf({10, 11, 0x11, 1, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 3, 1)
        .Option(12, 0x10, EFI_IFR_TYPE_NUM_SIZE_8, 1)
        .Option(13, 0x20, EFI_IFR_TYPE_NUM_SIZE_8, 2)
        .Default(1, EFI_IFR_TYPE_NUM_SIZE_8, 3)
        .End();
    I.End();
    I.Checkbox({14, 15, 0x12, 1, 1, 0}, 1).Default(0, EFI_IFR_TYPE_BOOLEAN, 1).End();
    I.End();
    I.Form(2, 16);
    I.GrayOutIf().True().End();
    I.Numeric({17, 18, 0x13, 2, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 1000, 10)
        .Default(0, EFI_IFR_TYPE_NUM_SIZE_16, 500)
        .Refresh(3)
        .End();
    I.End();
    I.String({19, 20, 0x14, 1, 4, 0}, 1, 8).InconsistentIf(21).EqIdVal(0x13, 5).End().End();
    I.Password({22, 23, 0x15, 1, 12, 0}, 1, 8).NoSubmitIf(24).True().End().End();
    I.Date({25, 26, 0x16, 1, 2, 0}, 0).End();
    I.OrderedList({27, 28, 0x17, 1, 6, 0}, 4).Option(29, 0, EFI_IFR_TYPE_NUM_SIZE_8, 1).End();
    I.Ref3({30, 31, 0x18, 0, 0, 0}, 1, 0x11, kFormsetGuid).Ref({32, 33, 0x19, 0, 0, 0}, 0);
    I.Action({34, 35, 0x1A, 0, 0, 0}, 36).ResetButton(37, 38, 0).Locked();
    I.End();
    I.FormMap(3, {{39, gStandardFormMethodGuid}}).Text(40, 41, 0).End();
    I.End();
    Out.push_back(I.Bytes());
  }
  {
    // Only a form, then opcodes of length 0 and 1, one past the end.
    IfrBuilder I;
    I.FormSet(kFormsetGuid, 2, 3, {gPlatformSetupClassGuid}).Form(1, 6).Text(7, 8, 0);
    std::vector<UINT8> Head = I.Bytes();
    for (UINT8 Length : {0, 1, 0x7F}) {
      std::vector<UINT8> Bytes = Head;
      Bytes.insert(Bytes.end(), {EFI_IFR_TEXT_OP, Length, 7, 0, 8, 0});
      Out.push_back(Bytes);
    }
    // The formset's END missing.
    I.End();
    Out.push_back(I.Bytes());
  }
  {
    // A refused class, and a FORM_MAP shorter than its methods.
    IfrBuilder I;
    I.FormSet(kFormsetGuid, 2, 3, {kStoreGuid}).Form(1, 6).End().End();
    Out.push_back(I.Bytes());
    IfrBuilder Short;
    Short.FormSet(kFormsetGuid, 2, 3, {gPlatformSetupClassGuid}).Opcode(EFI_IFR_FORM_MAP_OP, 8, {3, 0, 39, 0, 0, 0}, true);
    Short.End().End();
    Out.push_back(Short.Bytes());
  }
  return Out;
}

}  // namespace parserfuzz
