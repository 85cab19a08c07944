// The published coefficients of the conversions, copied from the files in
// data/ (each names its source):
//   thermocouples-nist-its90.json  NIST ITS-90 thermocouple reference
//                                  functions (NIST Monograph 175), types B, E,
//                                  J, K, N, R, S, T; degC -> mV
//   thermocouples-astm-e1751.json  ASTM E1751 reference functions of the
//                                  Au-Pt and Pt-Pd thermocouples; degC -> mV
//   its90-reference-functions.json ITS-90 reference functions of platinum
//                                  resistance thermometers (A, B, C, D)
// Only the forward functions of the thermocouples are kept: the inverses are
// solved from them.

#include "ReferenceData.h"

namespace varnex::conversions::detail {
namespace {

// NIST ITS-90 thermocouple reference functions.
constexpr double kTypeB0[] = {
    0.0, -0.00024650818346, 5.9040421171e-06, -1.3257931636e-09, 1.5668291901e-12, -1.694452924e-15, 6.2990347094e-19};
// The polynomial is in t itself, not in the distance from 630.615 degC, so the constant -3.89 is
// no voltage the couple ever gives. Below this piece's range the sum means nothing.
constexpr double kTypeB1[] = {-3.8938168621,     0.02857174747,     -8.4885104785e-05,
                              1.5785280164e-07,  -1.6835344864e-10, 1.1109794013e-13,
                              -4.4515431033e-17, 9.8975640821e-21,  -9.3791330289e-25};
// Type B falls before it rises: the first slope is negative, and the curve bottoms out at about
// -0.0026 mV near 21 degC, then crosses zero again near 42 degC. Voltages in that dip belong to
// two temperatures each, so an inverse has to settle which side it wants.
constexpr PolynomialSegment kTypeBSegments[] = {
    {0.0, 630.615, kTypeB0},
    {630.615, 1820.0, kTypeB1},
};
// The table holds only a view of the segments, which in turn view the coefficient arrays. All of
// them must keep static storage, as namespace-scope constants do, or the views would dangle.
constexpr ThermocoupleTable kTypeBTable{kTypeBSegments, nullptr};

// Coefficients stand in rising powers with the constant first, so an element's position is its
// exponent. A zero constant makes the piece give exactly 0 mV at 0 degC and must not be dropped,
// since every later term would slip down one power.
constexpr double kTypeE0[] = {0.0,
                              0.058665508708,
                              4.5410977124e-05,
                              -7.7998048686e-07,
                              -2.5800160843e-08,
                              -5.9452583057e-10,
                              -9.3214058667e-12,
                              -1.0287605534e-13,
                              -8.0370123621e-16,
                              -4.3979497391e-18,
                              -1.6414776355e-20,
                              -3.9673619516e-23,
                              -5.5827328721e-26,
                              -3.4657842013e-29};
// The linear coefficient agrees with the one below 0 degC to about 2e-12, so voltage and slope
// both run on smoothly across the joint.
constexpr double kTypeE1[] = {0.0,
                              0.05866550871,
                              4.5032275582e-05,
                              2.8908407212e-08,
                              -3.3056896652e-10,
                              6.502440327e-13,
                              -1.9197495504e-16,
                              -1.2536600497e-18,
                              2.1489217569e-21,
                              -1.4388041782e-24,
                              3.5960899481e-28};
// Both pieces include 0 degC and both give 0 mV there, so it does not matter which one a lookup
// picks.
constexpr PolynomialSegment kTypeESegments[] = {
    {-270.0, 0.0, kTypeE0},
    {0.0, 1000.0, kTypeE1},
};
constexpr ThermocoupleTable kTypeETable{kTypeESegments, nullptr};

constexpr double kTypeJ0[] = {0.0,
                              0.050381187815,
                              3.047583693e-05,
                              -8.568106572e-08,
                              1.3228195295e-10,
                              -1.7052958337e-13,
                              2.0948090697e-16,
                              -1.2538395336e-19,
                              1.5631725697e-23};
// Large terms cancel here: at 760 degC the quadratic term alone is about 1836 mV, while the whole
// sum is 42.919 mV. Shortening any coefficient would show up in the result many times enlarged.
constexpr double kTypeJ1[] = {296.45625681,      -1.4976127786,    0.0031787103924,
                              -3.1847686701e-06, 1.5720819004e-09, -3.0691369056e-13};
// One polynomial runs through 0 degC here, unlike types E, K, N and T, which change pieces there.
constexpr PolynomialSegment kTypeJSegments[] = {
    {-210.0, 760.0, kTypeJ0},
    {760.0, 1200.0, kTypeJ1},
};
constexpr ThermocoupleTable kTypeJTable{kTypeJSegments, nullptr};

constexpr double kTypeK0[] = {0.0,
                              0.039450128025,
                              2.3622373598e-05,
                              -3.2858906784e-07,
                              -4.9904828777e-09,
                              -6.7509059173e-11,
                              -5.7410327428e-13,
                              -3.1088872894e-15,
                              -1.0451609365e-17,
                              -1.9889266878e-20,
                              -1.6322697486e-23};
constexpr double kTypeK1[] = {-0.017600413686,  0.038921204975,    1.8558770032e-05, -9.9457592874e-08,
                              3.1840945719e-10, -5.6072844889e-13, 5.6075059059e-16, -3.2020720003e-19,
                              9.7151147152e-23, -1.2104721275e-26};
// The piece from 0 degC up has to stay last, because the exponential term goes with the last
// segment. A segment appended after it would take the term away from the range it was fitted for.
constexpr PolynomialSegment kTypeKSegments[] = {
    {-270.0, 0.0, kTypeK0},
    {0.0, 1372.0, kTypeK1},
};
// With a1 negative this is a bump that peaks at 126.9686 degC with 0.1186 mV, worth about 3 degC,
// and has faded to practically nothing at the top of the range.
constexpr ExponentialTerm kTypeKExponential{0.1185976, -0.0001183432, 126.9686};
constexpr ThermocoupleTable kTypeKTable{kTypeKSegments, &kTypeKExponential};

constexpr double kTypeN0[] = {0.0,
                              0.026159105962,
                              1.0957484228e-05,
                              -9.3841111554e-08,
                              -4.6412039759e-11,
                              -2.6303357716e-12,
                              -2.2653438003e-14,
                              -7.6089300791e-17,
                              -9.3419667835e-20};
// The linear coefficient is about 0.9 % smaller than the one below 0 degC. The voltage is
// continuous at the joint, but its slope jumps, so a slope taken on one side does not hold exactly
// on the other.
constexpr double kTypeN1[] = {0.0,
                              0.025929394601,
                              1.571014188e-05,
                              4.3825627237e-08,
                              -2.5261169794e-10,
                              6.4311819339e-13,
                              -1.0063471519e-15,
                              9.9745338992e-19,
                              -6.0863245607e-22,
                              2.0849229339e-25,
                              -3.0682196151e-29};
constexpr PolynomialSegment kTypeNSegments[] = {
    {-270.0, 0.0, kTypeN0},
    {0.0, 1300.0, kTypeN1},
};
constexpr ThermocoupleTable kTypeNTable{kTypeNSegments, nullptr};

constexpr double kTypeR0[] = {0.0,
                              0.00528961729765,
                              1.39166589782e-05,
                              -2.38855693017e-08,
                              3.56916001063e-11,
                              -4.62347666298e-14,
                              5.00777441034e-17,
                              -3.73105886191e-20,
                              1.57716482367e-23,
                              -2.81038625251e-27};
constexpr double kTypeR1[] = {2.95157925316,      -0.00252061251332, 1.59564501865e-05,
                              -7.64085947576e-09, 2.05305291024e-12, -2.93359668173e-16};
// At 1664.5 degC terms of up to 475 mV cancel to about 19.739 mV, so every printed digit counts.
constexpr double kTypeR2[] = {152.232118209, -0.268819888545, 0.000171280280471, -3.45895706453e-08,
                              -9.34633971046e-15};
// Pieces are in rising order and each starts at the exact number where the one before ends. A gap
// between them would leave temperatures that no piece covers.
constexpr PolynomialSegment kTypeRSegments[] = {
    {-50.0, 1064.18, kTypeR0},
    {1064.18, 1664.5, kTypeR1},
    {1664.5, 1768.1, kTypeR2},
};
constexpr ThermocoupleTable kTypeRTable{kTypeRSegments, nullptr};

// The slope at 0 degC is only 0.0054 mV/degC, about a seventh of type K's, so an error of 1 uV
// there already means nearly 0.2 degC.
constexpr double kTypeS0[] = {0.0,
                              0.00540313308631,
                              1.2593428974e-05,
                              -2.32477968689e-08,
                              3.22028823036e-11,
                              -3.31465196389e-14,
                              2.55744251786e-17,
                              -1.25068871393e-20,
                              2.71443176145e-24};
constexpr double kTypeS1[] = {1.32900444085, 0.00334509311344, 6.54805192818e-06, -1.64856259209e-09,
                              1.29989605174e-14};
constexpr double kTypeS2[] = {146.628232636, -0.258430516752, 0.000163693574641, -3.30439046987e-08,
                              -9.43223690612e-15};
constexpr PolynomialSegment kTypeSSegments[] = {
    {-50.0, 1064.18, kTypeS0},
    {1064.18, 1664.5, kTypeS1},
    {1664.5, 1768.1, kTypeS2},
};
constexpr ThermocoupleTable kTypeSTable{kTypeSSegments, nullptr};

// The strongest cancellation of the set: at -270 degC the last term alone is about 8700 mV, while
// the voltage is about -6.26 mV. Single precision would leave errors near 0.0005 mV, so these have
// to stay double.
constexpr double kTypeT0[] = {0.0,
                              0.038748106364,
                              4.4194434347e-05,
                              1.1844323105e-07,
                              2.0032973554e-08,
                              9.0138019559e-10,
                              2.2651156593e-11,
                              3.6071154205e-13,
                              3.8493939883e-15,
                              2.8213521925e-17,
                              1.4251594779e-19,
                              4.8768662286e-22,
                              1.079553927e-24,
                              1.3945027062e-27,
                              7.9795153927e-31};
// The linear coefficient equals the one below 0 degC, so the slope has no jump at the joint; only
// the higher terms differ.
constexpr double kTypeT1[] = {0.0,
                              0.038748106364,
                              3.329222788e-05,
                              2.0618243404e-07,
                              -2.1882256846e-09,
                              1.0996880928e-11,
                              -3.0815758772e-14,
                              4.547913529e-17,
                              -2.7512901673e-20};
constexpr PolynomialSegment kTypeTSegments[] = {
    {-270.0, 0.0, kTypeT0},
    {0.0, 400.0, kTypeT1},
};
constexpr ThermocoupleTable kTypeTTable{kTypeTSegments, nullptr};

// ASTM E1751 reference functions.
constexpr double kAuPt0[] = {0.0,
                             0.00603619861,
                             1.93672974e-05,
                             -2.22998614e-08,
                             3.28711859e-11,
                             -4.24206193e-14,
                             4.56927038e-17,
                             -3.39430259e-20,
                             1.4298158999999998e-23,
                             -2.51672787e-27};
// A single piece is both first and last, so code that walks the segments must not assume a joint.
constexpr PolynomialSegment kAuPtSegments[] = {
    {0.0, 1000.0, kAuPt0},
};
constexpr ThermocoupleTable kAuPtTable{kAuPtSegments, nullptr};

constexpr double kPtPd0[] = {0.0,          0.005296958,   4.6104939999999996e-06,  -9.602271000000001e-09,
                             2.992243e-11, -2.012523e-14, -1.2685140000000001e-17, 2.257823e-20,
                             -8.510068e-24};
// Takes over at 660.323 degC; the constant -0.4977 only balances the other terms and is not a
// voltage at 0 degC.
constexpr double kPtPd1[] = {-0.49771370000000004, 0.010182545,   -1.5793515e-05, 3.63617e-08,
                             -2.6901509e-11,       9.5627366e-15, -1.3570737e-18};
constexpr PolynomialSegment kPtPdSegments[] = {
    {0.0, 660.323, kPtPd0},
    {660.323, 1500.0, kPtPd1},
};
constexpr ThermocoupleTable kPtPdTable{kPtPdSegments, nullptr};

// ITS-90 reference functions.
constexpr double kIts90A[] = {-2.13534729, 3.1832472,  -1.80143597, 0.71727204, 0.50344027, -0.61899395, -0.05332322,
                              0.28021362,  0.10715224, -0.29302865, 0.04459872, 0.11868632, -0.05248134};
// Gives the solver only its starting point below Wr = 1; the final temperature comes from
// inverting A. At Wr = 1 the argument is 1, so the coefficients simply add up, to 0.999999999,
// which is 273.16 K to within rounding.
constexpr double kIts90B[] = {0.183324722,  0.240975303,  0.209108771,  0.190439972, 0.142648498, 0.077993465,
                              0.012475611,  -0.032267127, -0.075291522, -0.05647067, 0.076201285, 0.123893204,
                              -0.029201193, -0.091173542, 0.001317696,  0.026025526};
// At 754.15 K the argument is 0 and Wr is the first coefficient, 2.78157254, a quick check that
// the order is right.
constexpr double kIts90C[] = {2.78157254, 1.64650916, -0.1371439,  -0.00649767, -0.00234444,
                              0.00511868, 0.00187982, -0.00204472, -0.00046122, 0.00045724};
// The result is in degrees Celsius, unlike B, which gives a fraction of 273.16 K. At Wr = 2.64 the
// argument is 0 and the result is 439.932854 degC.
constexpr double kIts90D[] = {439.932854, 472.41802, 37.684494, 7.472018, 2.920828,
                              0.005184,   -0.963864, -0.188732, 0.191203, 0.049025};

}  // namespace

// The pointer refers to a constant that lives as long as the program, so callers may keep it and
// must not free it. They have to test it for null before use.
const ThermocoupleTable* thermocoupleTable(Thermocouple type) noexcept {
  // Without a default label, a compiler with switch warnings on can point out an enumerator added
  // later but not handled here.
  switch (type) {
    case Thermocouple::B:
      return &kTypeBTable;
    case Thermocouple::E:
      return &kTypeETable;
    case Thermocouple::J:
      return &kTypeJTable;
    case Thermocouple::K:
      return &kTypeKTable;
    case Thermocouple::N:
      return &kTypeNTable;
    case Thermocouple::R:
      return &kTypeRTable;
    case Thermocouple::S:
      return &kTypeSTable;
    case Thermocouple::T:
      return &kTypeTTable;
    case Thermocouple::AuPt:
      return &kAuPtTable;
    case Thermocouple::PtPd:
      return &kPtPdTable;
    case Thermocouple::L:
      break;
  }
  // Reached by type L and by a value cast from outside the enumerators.
  return nullptr;
}

// The span takes its length from the array, and the evaluation uses that length as the number of
// terms. Adding or removing an element therefore changes the degree of the polynomial with no
// other edit.
std::span<const double> its90A() noexcept { return kIts90A; }
std::span<const double> its90B() noexcept { return kIts90B; }
std::span<const double> its90C() noexcept { return kIts90C; }
std::span<const double> its90D() noexcept { return kIts90D; }

}  // namespace varnex::conversions::detail
