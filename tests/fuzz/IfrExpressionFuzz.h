// What the IFR expression fuzz target and its replay share: the page the
// target evaluates against (its questions, their variable and the
// formset's strings) and the seed expressions of the replay corpus.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/forms/ifr/QuestionHelpers.h"
#include "tools/ifr/IfrBuilder.h"

namespace ifrfuzz {

inline constexpr EFI_GUID kFormsetGuid = {0x6B3E91D4, 0x0C27, 0x4A58, {0x9D, 0x16, 0xE2, 0x7F, 0x40, 0xB5, 0x83, 0x1C}};
inline constexpr EFI_GUID kAlphaGuid = {0x2F8A4C61, 0xD35E, 0x4B07, {0xA9, 0x42, 0x1E, 0x6C, 0x70, 0xF3, 0x95, 0x28}};

constexpr UINT32 kAlphaIndex = 47;
constexpr UINT16 kAlphaVarStore = 1;
constexpr UINT16 kAlphaSize = 24;

// Question ids and where their values sit in "Alpha".
constexpr UINT16 kByteQuestion = 1;    // one-of, 1 byte at 0
constexpr UINT16 kWordQuestion = 2;    // numeric, 4 bytes at 4
constexpr UINT16 kShortQuestion = 3;   // numeric, 2 bytes at 2
constexpr UINT16 kStringQuestion = 4;  // string, 8 bytes at 8
// The question id of the page's error-condition record.
constexpr UINT16 kThisQuestion = 0x30;

inline std::vector<UINT8> AlphaBytes() {
  return {3, 0, 3, 4, 3, 0, 1, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

inline std::vector<std::pair<EFI_STRING_ID, std::u16string>> PackageStrings() {
  return {{1, u"English"}, {10, u"abc"},  {11, u"b"},    {12, u"x"},    {13, u"a, b, c"}, {14, u", "},
          {15, u"0x1F"},   {16, u"31"},   {17, u"True"}, {18, u"true"}, {19, u"false"},   {20, u"Hello"},
          {21, u"ABC"},    {22, u"az"},   {24, u"*ell*"}, {25, u""}};
}

// The forms package of the page's questions.
inline std::vector<UINT8> QuestionsPackage() {
  ifrbuild::IfrBuilder Ifr;
  Ifr.FormSet(kFormsetGuid, 2, 3).VarStore(kAlphaGuid, kAlphaVarStore, kAlphaSize, "Alpha").Form(1, 4);
  Ifr.OneOf({5, 6, kByteQuestion, kAlphaVarStore, 0, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_1, 0, 255, 1)
      .Option(7, 0, EFI_IFR_TYPE_NUM_SIZE_8, 0)
      .End();
  Ifr.Numeric({5, 6, kWordQuestion, kAlphaVarStore, 4, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_4, 0, 0xFFFFFFFF, 1).End();
  Ifr.Numeric({5, 6, kShortQuestion, kAlphaVarStore, 2, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1).End();
  Ifr.String({5, 6, kStringQuestion, kAlphaVarStore, 8, 0}, 0, 4).End();
  Ifr.End().End();
  return Ifr.FormsPackage();
}

// Seed IFR: conditions and value expressions over every operator, rules
// (one of them referring to itself), options under suppress-ifs, a switch
// checkbox and an error condition with THIS.
inline std::vector<std::vector<UINT8>> SeedExpressions() {
  using B = ifrbuild::IfrBuilder;
  std::vector<std::vector<UINT8>> Out;
  auto Add = [&Out](B &Ifr) { Out.push_back(Ifr.Bytes()); };
  {
    B I;
    I.SuppressIf().EqIdVal(kByteQuestion, 3).EqIdValList(kWordQuestion, {1, 3}).And();
    I.EqIdId(kByteQuestion, kShortQuestion).Not().Or().End();
    I.GrayOutIf().QuestionRef1(kWordQuestion).Uint32(0x10003).Equal().Uint8(kShortQuestion).QuestionRef2();
    I.Uint16(0x0403).NotEqual().And().End();
    I.DisableIf().Uint8(kByteQuestion).QuestionRef3(0, kFormsetGuid).Uint8(2).QuestionRef3(20).GreaterThan();
    I.Uint8(kWordQuestion).QuestionRef3().This().GreaterEqual().And().End();
    Add(I);
  }
  {
    B I;
    I.SuppressIf().Ones().One().Add().Zero().Subtract().Uint64(0x100000002ull).Multiply().Uint8(3).Divide();
    I.Uint8(5).Modulo().Uint8(2).ShiftLeft().Uint8(1).ShiftRight().Ones().BitwiseAnd().Zero().BitwiseOr();
    I.BitwiseNot().Dup().LessThan().Version().Uint8(1).LessEqual().Or().End();
    I.SuppressIf().Uint8(1).Zero().Divide().End();
    I.SuppressIf().True().Uint8(2).Uint8(1).Conditional().False().Undefined().Zero().Conditional().Equal().End();
    Add(I);
  }
  {
    B I;
    I.SuppressIf().StringRef1(21).ToLower().StringRef1(10).ToUpper().Equal().End();
    I.SuppressIf().StringRef1(24).StringRef1(20).Match().StringRef1(15).ToUint().Uint8(31).Equal().And().End();
    I.SuppressIf().True().ToString(0).Uint8(42).ToString(2).Catenate().Length().Uint8(6).Equal().End();
    I.SuppressIf().StringRef1(10).One().Uint8(5).Mid().StringRef1(10).StringRef1(11).Zero().Find(1).Equal().End();
    I.SuppressIf().StringRef1(13).StringRef1(14).One().Token().StringRef1(20).StringRef1(22).Zero().Span(0).End();
    I.SuppressIf().StringRef1(18).ToBoolean().Uint16(999).StringRef2().StringRef1(25).Equal().And().End();
    Add(I);
  }
  {
    B I;
    I.Rule(7).Uint8(5).End().Rule(8).RuleRef(8).End().Rule(9).RuleRef(7).RuleRef(8).Add().End();
    I.SuppressIf().RuleRef(7).Uint8(5).Equal().End().GrayOutIf().RuleRef(9).End();
    I.InconsistentIf(12).This().StringRef1(10).Equal().End();
    I.NoSubmitIf(12).This().Length().Zero().Equal().End();
    Add(I);
  }
  {
    B I;
    I.OneOf({30, 31, 40, kAlphaVarStore, 16, 0}, ifrbuild::EFI_IFR_NUMERIC_SIZE_2, 0, 0xFFFF, 1);
    I.Option(100, 0, EFI_IFR_TYPE_NUM_SIZE_16, 1).SuppressIf().EqIdVal(kByteQuestion, 3);
    I.Option(101, 0, EFI_IFR_TYPE_NUM_SIZE_16, 2).End().Option(102, 0, EFI_IFR_TYPE_NUM_SIZE_64, 3).End();
    I.Checkbox({30, 31, 41, kAlphaVarStore, 18, 0}, 0).GuidOp(gSwitchCheckboxGuid).End();
    I.Read().This().Uint8(4).Multiply().Set(kAlphaVarStore, 20, EFI_IFR_TYPE_NUM_SIZE_8).End();
    I.Write().Get(kAlphaVarStore, 2, EFI_IFR_TYPE_NUM_SIZE_16).Uint8(1).Uint8(1).Equal().True().And().End();
    I.Value().Uint8(2).Map().Uint8(1).Uint8(10).Uint8(2).Uint8(20).End().End();
    I.Value().Undefined().End();
    Add(I);
  }
  return Out;
}

}  // namespace ifrfuzz
