// The numbers of the track geometry that the browser's track page uses as well.
//
// Every sampling step, tolerance, search constant and catalogue limit of the geometry lives here
// and nowhere else, so the page's own copy can be checked against this one file. Lengths are
// drawing px, angles degrees.
#pragma once

#include <array>

namespace talvor::gleisgeometrie::konst {

// Standard geometry parameters (StandardParameter()).
inline constexpr double kGauge = 22;
inline constexpr double kSleeperLen = 42;
inline constexpr double kSleeperSpacing = 19;
inline constexpr double kSleeperWidth = 6;
inline constexpr double kStraightLen = 120;
inline constexpr double kCurveR = 220;
inline constexpr double kCurveR2 = 279;
inline constexpr double kCurveDeg = 30;
inline constexpr double kTurnoutR = 220;
inline constexpr double kTurnoutDeg = 30;
inline constexpr double kBogenMainR = 300;
inline constexpr double kBogenBranchR = 165;
inline constexpr double kBogenDeg = 30;
inline constexpr double kCrossDeg = 30;
inline constexpr double kBufferLen = 46;
inline constexpr double kPad = 9;

// Two points closer than this count as one place (ports, line ends, seams, segment ends).
inline constexpr double kFangPx = 8.0;
// A separator this close to a line end lies at that end.
inline constexpr double kTrennFangPx = 12.0;

// Sampling.
inline constexpr double kSchrittPx = 2.0;      // pieces of the catalogue
inline constexpr double kFlexSchrittPx = 6.0;  // flex tracks and bent turnout paths
inline constexpr int kBezierTeile = 24;        // slip routes
// Most parts one path part is sampled with: 200,000 px at 2 px, far beyond any drawn layout,
// so a corrupt length cannot exhaust memory.
inline constexpr int kMaxTeile = 100000;

// Segment intersection: determinants below this count as parallel.
inline constexpr double kParallelEps = 1e-9;
// A frog hit must lie farther than this share of the gauge from the points.
inline constexpr double kHerzAbstandGauge = 0.55;

// Curved turnouts: stub angle past the standard curve.
inline constexpr double kStubStandardDeg = 8.0;
inline constexpr double kStubMaxDeg = 70.0;

// Decorations of buffer and handover point.
inline constexpr double kPrellbockExtraX = 6.0;
inline constexpr double kPrellbockExtraY = 6.0;
inline constexpr double kUebergabeExtraX = 8.0;
inline constexpr double kUebergabeExtraY = 9.0;

// Slips: control-point distance of the curved routes as a share of the width.
inline constexpr double kKreuzungsweicheBezierK = 0.34;
// Fixed port angles of the slips (A, B, C, D).
inline constexpr std::array<double, 4> kKreuzungsweichePortWinkel = {195, 165, 345, 15};

// Flex tracks: lengths, cross products and tangents below this are degenerate.
inline constexpr double kFlexEps = 1e-6;
inline constexpr double kFlexEndenEps = 1e-9;    // squared distance of coincident ends
inline constexpr double kBogenRadiusEps = 1e-9;  // relative cross product of a straight
inline constexpr double kBiarcNennerEps = 1e-12;
inline constexpr double kSplineMinParam = 0.001;  // smallest step of the spline parameter

// Biarcs of flex tracks.
inline constexpr int kBiarcRaster = 64;
inline constexpr int kBiarcRunden = 60;
inline constexpr double kBiarcRand = 1e-6;
inline constexpr double kGoldenerSchnitt = 0.6180339887498949;
inline constexpr double kBiarcBesserRel = 1e-9;
inline constexpr double kRadiusZugabePx = 0.5;
// Control points closer than this to their predecessor are dropped.
inline constexpr double kFlexPunktMinPx = 0.5;
inline constexpr double kHermiteProbenFaktor = 1.4;
inline constexpr int kHermiteMinProben = 6;

// Docked turnouts.
inline constexpr double kAndockFangPx = 50.0;
inline constexpr double kVerschiebungPx = 0.5;

// Turntables and transfer tables.
inline constexpr std::array<int, 5> kDrehscheibenRaster = {24, 30, 36, 40, 48};
inline constexpr int kDrehscheibenRasterStandard = 30;
inline constexpr std::array<double, 9> kSegmentSchritte = {5, 7.5, 10, 12, 15, 20, 22.5, 25, 30};
inline constexpr double kSegmentSchrittStandard = 7.5;
inline constexpr double kAbgangLuftPx = 4.0;  // added to the gauge between exits
inline constexpr double kDrehscheibeMinRadius = 84.0;
inline constexpr double kAbgangStummelPx = 10.0;
inline constexpr double kSegmentDrehpunktPx = 2.0;  // rear stub's offset behind the pivot
inline constexpr double kBuehneLaengeStandard = 200.0;
inline constexpr double kBuehneLaengeMin = 120.0;
inline constexpr double kBuehneLaengeMax = 600.0;
inline constexpr int kSegmentPositionenStandard = 5;
inline constexpr int kSchiebePositionenStandard = 4;
inline constexpr int kBuehnePositionenMax = 16;
inline constexpr double kBuehneRandPx = 4.0;
inline constexpr double kBuehneLinieTeilPx = 8.0;
inline constexpr double kBuehneExtraPx = 6.0;
inline constexpr double kSegmentExtraHintenPx = 16.0;

// The walk and the blocks along a line (t counts samples, 0 … 1).
inline constexpr int kMaxLaufTiefe = 40;
inline constexpr double kBlockAtToleranzT = 0.02;   // how far outside a span a point still belongs
inline constexpr double kProbeT = 0.05;             // probe beside a separator
inline constexpr double kLinienRandT = 0.001;       // closer to a line end counts as at the end
inline constexpr double kSeitenAbstandGauge = 0.6;  // ends of a bent block this far apart
inline constexpr double kTEps = 1e-9;

// Block lengths and the drawing scale.
inline constexpr double kStandardBlockCm = 200;
// The standard straight piece in cm per gauge name; an unknown name takes "H0".
struct SpurGerade {
  const char* Spur;
  double Cm;
};
inline constexpr std::array<SpurGerade, 7> kGeradeCmJeSpur = {
    {{"Z", 11.0}, {"N", 11.1}, {"TT", 16.6}, {"H0", 20.0}, {"0", 30.0}, {"1", 30.0}, {"G", 30.0}}};
inline constexpr double kGeradeCmStandard = 20.0;
inline constexpr int kMinMessBloecke = 3;  // measured blocks needed for a scale of their own
inline constexpr double kStandardToleranzCm = 0.5;

// Hop geometry: a route whose end directions differ by more than this diverges.
inline constexpr double kAbzweigGrad = 12.0;
inline constexpr int kMaxFuellSchritte = 40;
inline constexpr double kGleichPunktPx = 0.01;  // points closer than this are one

}  // namespace talvor::gleisgeometrie::konst
