// The procedure code table changes of the CDT-2005 update: the CDT-4 step
// (the "D" prefix, changed descriptions, surface and tooth-position set-ups
// and the codes CDT-4 added) and the CDT-2005 step (changed descriptions and
// the codes CDT-2005 added). Codes are only changed or added, never deleted,
// and a code already in the table is never added again.
#include <cstring>
#include <string_view>

#include "cdt2005/cdt2005.h"
#include "db/isam.h"
#include "catalogue/records.h"
#include "catalogue/tables.h"

// Shared by the steps of the update. Each step sets it to 0 when it opens its table and leaves the
// first error that stopped it. A step returns just a count, so a caller has to read this before
// the next step starts to tell "nothing to change" from "could not go on".
int16_t cdtStepError = 0;

namespace {

// The text of each code these steps write, kept once so that a code changed
// by both steps (or changed by one and added by the other) gets the same
// description and abbreviation from both: a second run then changes nothing.
struct CodeText {
  // Always the "D" form. TextOf matches on it, so the lists below have to spell a code exactly as
  // it stands here.
  const char* code;
  const char* description;  // at most 31 characters
  const char* abbrev;       // at most 9 characters
};

// An empty abbreviation is allowed only for a code that no step adds, since a description change
// never writes the abbreviation. The rows are in code order for the reader; the look-up does not
// depend on it, but it takes the first match, so a second row for the same code would never be
// used.
constexpr CodeText kCodeTexts[] = {
    {"D0150", "Comp oral eval-new/estab pat", ""},
    {"D0170", "Limited re-evaluation estab pat", "ReEval"},
    {"D0180", "Comp perio eval-new/estab pat", "CompPerEv"},
    {"D0277", "Vertical bitewings-7 to 8 films", "VertBW"},
    {"D0350", "Oral/Facial Photographic Images", "OralPhoto"},
    {"D0415", "Collect microorg for culture", ""},
    {"D0416", "Viral Culture", "VrlCultr"},
    {"D0421", "Genetic test-caries suscept", "GenTstCar"},
    {"D0431", "Adj pre-diag tst-mucosal abnorm", "AdjMucTst"},
    {"D0472", "Gross exam, prep & report", "GrossExam"},
    {"D0473", "Micro exam, prep & report", "MicroExam"},
    {"D0474", "Micro exam w/margin assessment", "MicroMrgn"},
    {"D0475", "Decalcification procedure", "Decalc"},
    {"D0476", "Special stains for microorg", "SpStMicro"},
    {"D0477", "Special stains, not microorg", "SpStNonMc"},
    {"D0478", "Immunohistochemical stains", "ImmHisSt"},
    {"D0479", "Tissue in-situ hybridization", "InSituHyb"},
    {"D0480", "Cytopath smear prep & interp", "CytoSmear"},
    {"D0481", "Electron microscopy-diagnostic", "ElecMicro"},
    {"D0482", "Direct immunofluorescence", "DirImmFl"},
    {"D0483", "Indirect immunofluorescence", "IndImmFl"},
    {"D0484", "Consult on slides elsewhere", "ConsSlide"},
    {"D0485", "Consult w/slide prep elsewhere", "ConsSlPrp"},
    {"D2140", "Amalgam-one surface, prim/perm", ""},
    {"D2150", "Amalgam-two surfaces, prim/perm", ""},
    {"D2160", "Amalgam-three surfs, prim/perm", ""},
    {"D2161", "Amalgam-4+ surfaces, prim/perm", ""},
    {"D2390", "Resin-based comp crown, ant", "ResCrnAnt"},
    {"D2391", "Resin composite-1s, posterior", "ResCmP1s"},
    {"D2392", "Resin composite-2s, posterior", "ResCmP2s"},
    {"D2393", "Resin composite-3s, posterior", "ResCmP3s"},
    {"D2394", "Resin composite-4s+, posterior", "ResCmP4s"},
    {"D2542", "Onlay-metallic-two surfaces", "OnlayMet2"},
    {"D2650", "Inlay-resin comp-one surface", ""},
    {"D2651", "Inlay-resin comp-two surfaces", ""},
    {"D2652", "Inlay-resin comp-three+ surf", ""},
    {"D2662", "Onlay-resin comp-two surfaces", ""},
    {"D2663", "Onlay-resin comp-three surfaces", ""},
    {"D2664", "Onlay-resin comp-four+ surfaces", ""},
    {"D2710", "Crown-resin (indirect)", ""},
    {"D2712", "Crown-3/4 resin-based composite", "Crn34Res"},
    {"D2780", "Crown-3/4 cast high noble", "Crn34HN"},
    {"D2781", "Crown-3/4 cast base metal", "Crn34BM"},
    {"D2782", "Crown-3/4 cast noble metal", "Crn34NM"},
    {"D2783", "Crown-3/4 porcelain/ceramic", "Crn34Por"},
    {"D2794", "Crown-titanium", "CrnTitanm"},
    {"D2799", "Provisional crown", "ProvCrn"},
    {"D2910", "Recement inlay/onlay/part cov", ""},
    {"D2915", "Recement cast/prefab post&core", "RecPstCor"},
    {"D2934", "Prefab esthetic coat SSC-prim", "PfbEstSSC"},
    {"D2953", "Each addl cast post-same tooth", "AddCstPst"},
    {"D2957", "Each addl prefab post-same tth", "AddPfbPst"},
    {"D2971", "Add proc-new crown under RPD", "AddCrnRPD"},
    {"D2975", "Coping", "Coping"},
    {"D3221", "Pulpal debridement, prim/perm", "PulpDebr"},
    {"D3331", "Treat root canal obstruction", "RCObstr"},
    {"D3332", "Incomplete endo treatment", "IncEndo"},
    {"D3333", "Internal root repair perf", "IntRtRep"},
    {"D4210", "Gingivectomy-4+ teeth per quad", ""},
    {"D4211", "Gingivectomy-1 to 3 teeth/quad", ""},
    {"D4240", "Gingival flap-4+ teeth per quad", ""},
    {"D4241", "Gingival flap-1 to 3 teeth/quad", "GFlap1-3"},
    {"D4245", "Apically positioned flap", "ApicFlap"},
    {"D4260", "Osseous surgery-4+ teeth/quad", ""},
    {"D4261", "Osseous surg-1 to 3 teeth/quad", "Osseo1-3"},
    {"D4265", "Biologic mat for tissue regen", "BioMatReg"},
    {"D4268", "Surgical revision procedure", "SurgRev"},
    {"D4273", "Subepithelial con tis graft/th", ""},
    {"D4275", "Soft tissue allograft", "STAllogr"},
    {"D4276", "Comb conn tis/double ped graft", "CombCTG"},
    {"D4341", "Perio scale&root pln-4+per quad", ""},
    {"D4342", "Perio scale&root pln-1-3 teeth", "SRP1-3"},
    {"D4355", "Full mouth debridement", ""},
    {"D4381", "Local delivery antimicrob/tooth", ""},
    {"D4910", "Periodontal maintenance", ""},
    {"D5225", "Max partial denture-flex base", "MxPDFlex"},
    {"D5226", "Mand partial denture-flex base", "MdPDFlex"},
    {"D5670", "Replace teeth&acrylic-max", "RepTAcMx"},
    {"D5671", "Replace teeth&acrylic-mand", "RepTAcMd"},
    {"D5867", "Replace part semi-precis att", "RepSemiPr"},
    {"D5875", "Modif removable prosth-implant", "ModRPImp"},
    {"D6053", "Imp/abut supp remov dent-compl", "ImpRDComp"},
    {"D6054", "Imp/abut supp rem dent-partial", "ImpRDPart"},
    {"D6056", "Prefabricated abutment", "PrefabAbt"},
    {"D6057", "Custom abutment", "CustAbt"},
    {"D6058", "Abut supp porc/ceramic crown", "AbtPorCrn"},
    {"D6059", "Abut supp PFM crown-high noble", "AbtPFMHN"},
    {"D6060", "Abut supp PFM crown-base metal", "AbtPFMBM"},
    {"D6061", "Abut supp PFM crown-noble", "AbtPFMNM"},
    {"D6062", "Abut supp cast crown-high noble", "AbtCstHN"},
    {"D6063", "Abut supp cast crown-base metal", "AbtCstBM"},
    {"D6064", "Abut supp cast crown-noble", "AbtCstNM"},
    {"D6065", "Implant supp porc/ceramic crown", "ImpPorCrn"},
    {"D6066", "Implant supp PFM crown", "ImpPFMCrn"},
    {"D6067", "Implant supp metal crown", "ImpMetCrn"},
    {"D6068", "Abut supp retainer porc FPD", "AbtRtPor"},
    {"D6069", "Abut supp retainer PFM-HN", "AbtRtPFHN"},
    {"D6070", "Abut supp retainer PFM-BM", "AbtRtPFBM"},
    {"D6071", "Abut supp retainer PFM-noble", "AbtRtPFNM"},
    {"D6072", "Abut supp retainer cast-HN", "AbtRtCsHN"},
    {"D6073", "Abut supp retainer cast-BM", "AbtRtCsBM"},
    {"D6074", "Abut supp retainer cast-noble", "AbtRtCsNM"},
    {"D6075", "Implant supp retainer ceramic", "ImpRtCer"},
    {"D6076", "Implant supp retainer PFM", "ImpRtPFM"},
    {"D6077", "Implant supp retainer cast", "ImpRtCst"},
    {"D6078", "Implnt/abut supp fxd comp edent", "ImpAbtCEd"},
    {"D6079", "Implnt/abut supp fxd part edent", "ImpAbtPEd"},
    {"D6094", "Abut supp crown-titanium", "AbtCrnTi"},
    {"D6190", "Radio/surgical implant index", "ImpIndex"},
    {"D6194", "Abut supp retainer crn-titanium", "AbtRtTi"},
    {"D6205", "Pontic-indirect resin based", "PntIndRes"},
    {"D6214", "Pontic-titanium", "PntTitanm"},
    {"D6245", "Pontic-porcelain/ceramic", "PntPorCer"},
    {"D6253", "Provisional pontic", "ProvPont"},
    {"D6548", "Retainer-porc/ceramic resin bnd", "RtPorRBnd"},
    {"D6600", "Inlay-porc/ceramic, two surf", "InPorC2s"},
    {"D6601", "Inlay-porc/ceramic, 3+ surf", "InPorC3s"},
    {"D6602", "Inlay-cast high noble, two surf", "InHN2s"},
    {"D6603", "Inlay-cast high noble, 3+ surf", "InHN3s"},
    {"D6604", "Inlay-cast base metal, two surf", "InBM2s"},
    {"D6605", "Inlay-cast base metal, 3+ surf", "InBM3s"},
    {"D6606", "Inlay-cast noble metal, 2 surf", "InNM2s"},
    {"D6607", "Inlay-cast noble metal, 3+ surf", "InNM3s"},
    {"D6608", "Onlay-porc/ceramic, two surf", "OnPorC2s"},
    {"D6609", "Onlay-porc/ceramic, 3+ surf", "OnPorC3s"},
    {"D6610", "Onlay-cast high noble, 2 surf", "OnHN2s"},
    {"D6611", "Onlay-cast high noble, 3+ surf", "OnHN3s"},
    {"D6612", "Onlay-cast base metal, 2 surf", "OnBM2s"},
    {"D6613", "Onlay-cast base metal, 3+ surf", "OnBM3s"},
    {"D6614", "Onlay-cast noble metal, 2 surf", "OnNM2s"},
    {"D6615", "Onlay-cast noble metal, 3+ surf", "OnNM3s"},
    {"D6624", "Inlay-titanium", "InlTitanm"},
    {"D6634", "Onlay-titanium", "OnlTitanm"},
    {"D6710", "Crown-indirect resin based comp", "CrnIndRes"},
    {"D6740", "Crown-porcelain/ceramic", "CrnPorCer"},
    {"D6781", "Ret crown-3/4 cast base metal", "FPD34BM"},
    {"D6782", "Ret crown-3/4 cast noble metal", "FPD34NM"},
    {"D6783", "Ret crown-3/4 porcelain/ceramic", "FPD34Por"},
    {"D6793", "Provisional retainer crown", "ProvRtCrn"},
    {"D6794", "Ret crown-titanium", "RtCrnTi"},
    {"D6976", "Ea addl cast post-same tth, FPD", "AdCstPsFP"},
    {"D6977", "Ea addl prefab post, FPD", "AdPfbPsFP"},
    {"D6985", "Pediatric partial denture,fixed", "PedPDFix"},
    {"D7111", "Extraction, coronal remnants", "ExtCorRem"},
    {"D7140", "Extraction, erupted tooth", "ExtErupt"},
    {"D7261", "Primary closure sinus perf", "ClSinPerf"},
    {"D7280", "Surg access unerupted tooth", ""},
    {"D7282", "Mobilize erupted/malpos tooth", "MobilTth"},
    {"D7283", "Place device-facilitate erupt", "PlDevErup"},
    {"D7287", "Exfoliative cytol sample coll", "CytoSamp"},
    {"D7288", "Brush biopsy-transepithelial", "BrushBiop"},
    {"D7291", "Transseptal fiberotomy", ""},
    {"D7311", "Alveoloplasty w/ext-1-3 teeth", "AlvExt1-3"},
    {"D7321", "Alveoloplasty no ext-1-3 teeth", "AlvNoE1-3"},
    {"D7410", "Excis benign lesion to 1.25 cm", ""},
    {"D7411", "Excis benign lesion >1.25 cm", "ExBnLg"},
    {"D7412", "Excis benign lesion, complicatd", "ExBnComp"},
    {"D7413", "Excis malig lesion to 1.25 cm", "ExMlSm"},
    {"D7414", "Excis malig lesion >1.25 cm", "ExMlLg"},
    {"D7415", "Excis malig lesion, complicated", "ExMlComp"},
    {"D7450", "Rem benign odont cyst to 1.25cm", ""},
    {"D7451", "Rem benign odont cyst >1.25 cm", ""},
    {"D7460", "Rem benign nonodont cyst-1.25cm", ""},
    {"D7461", "Rem benign nonodont cyst>1.25cm", ""},
    {"D7471", "Removal of lateral exostosis", "RemLatEx"},
    {"D7472", "Removal of torus palatinus", "RemTorPal"},
    {"D7473", "Removal of torus mandibularis", "RemTorMnd"},
    {"D7485", "Surg reduct osseous tuberosity", "RedTuber"},
    {"D7490", "Rad resectn-maxilla or mandible", ""},
    {"D7511", "I&D abscess-intraoral, complic", "IDIntComp"},
    {"D7521", "I&D abscess-extraoral, complic", "IDExtComp"},
    {"D7530", "Rem foreign body, mucosa/skin", ""},
    {"D7550", "Sequestrectomy-osteomyelitis", ""},
    {"D7670", "Alveolus-closed red, stabiliz", ""},
    {"D7671", "Alveolus-open red, stabiliz", "AlvOpRed"},
    {"D7771", "Alveolus mov by fx-open red", "AlvFxOpen"},
    {"D7871", "Non-arthroscopic lysis & lavage", "Lysis"},
    {"D7941", "Osteotomy-cutting of ramus", ""},
    {"D7943", "Osteotomy-ramus, open w/graft", ""},
    {"D7953", "Bone replacement graft-ridge", "BoneRidge"},
    {"D7963", "Frenuloplasty", "Frenuplst"},
    {"D7972", "Surgical reduct fib tuberosity", "RedFibTub"},
    {"D7997", "Appliance removal-not orthodont", "ApplRem"},
    {"D8691", "Repair orthodontic appliance", "RepOrtApp"},
    {"D8692", "Replace lost/broken retainer", "RepRetain"},
    {"D9220", "Deep sedation/gen anesth-1st 30", ""},
    {"D9221", "Deep sed/gen anesth-each add 15", ""},
    {"D9241", "IV conscious sedation-1st 30 m", "IVSed30"},
    {"D9242", "IV consc sedation-each add 15m", "IVSed15"},
    {"D9248", "Non-IV conscious sedation", "NonIVSed"},
    {"D9410", "House/extended care facility", ""},
    {"D9450", "Case presentation, tx planning", "CasePres"},
    {"D9911", "Apply desensitizing resin", "DesensRes"},
    {"D9942", "Repair/Reline of occlusal guard", "RepRelOG"},
    {"D9971", "Odontoplasty 1-2 teeth", "Odonto"},
    {"D9972", "External bleaching-per arch", "ExtBlchAr"},
    {"D9973", "External bleaching-per tooth", "ExtBlchTh"},
    {"D9974", "Internal bleaching-per tooth", "IntBlchTh"},
};

// Evaluated by the compiler alone. A text as long as its field is already refused, because the
// field also has to hold the closing zero byte: a field of width w takes at most w - 1 characters.
constexpr bool TextsFit() {
  for (const CodeText& t : kCodeTexts) {
    if (std::string_view(t.code).size() >= proccode::ProcCodeWidth) return false;
    if (std::string_view(t.description).size() >= proccode::DescriptionWidth) return false;
    if (std::string_view(t.abbrev).size() >= proccode::AbbrevWidth) return false;
  }
  return true;
}
// A text that is too long breaks the build here instead of reaching a practice's table cut short.
static_assert(TextsFit(), "a code text does not fit its field");

// A linear search that compares contents, giving a pointer into kCodeTexts, or null for a code
// without a row. ChangeDescriptions and AddNewCodes use the result without a null test; they rely
// on the HaveTexts assertions below, so a new list of codes has to be added to those assertions as
// well.
constexpr const CodeText* TextOf(std::string_view code) {
  for (const CodeText& t : kCodeTexts)
    if (code == t.code) return &t;
  return nullptr;
}

// Tables 1 and 5: codes whose description changes.
constexpr const char* kCdt4Descriptions[] = {
    "D0150", "D2140", "D2150", "D2160", "D2161", "D2650", "D2651", "D2652", "D2662", "D2663",
    "D2664", "D2710", "D3221", "D4210", "D4211", "D4240", "D4260", "D4341", "D4355", "D4910",
    "D7280", "D7291", "D7410", "D7450", "D7451", "D7460", "D7461", "D7471", "D7530", "D7550",
    "D7670", "D7941", "D7943", "D9220", "D9221", "D9241", "D9242", "D9410"};
// Some of these codes, such as D0350, D4241 and D7111, are among those the CDT-4 step adds. Their
// text is the same in both steps because both take it from kCodeTexts. A code missing from the
// table is passed over, not added.
constexpr const char* kCdt2005Descriptions[] = {
    "D0350", "D0415", "D0480", "D2710", "D2910", "D3332", "D4211", "D4241",
    "D4261", "D4273", "D4381", "D6056", "D6057", "D7111", "D7287", "D7490"};

// Surface and tooth-position set-ups (tables 2 and 4).
struct SetUp {
  // The record this set-up is written to. The code also turns up among its own surface or position
  // codes where it has any, as D2150 does in the second surface slot.
  const char* code;
  // 1 on the rows that carry surface codes and 4 on D6078 and D6079, which carry none. The
  // conditional rows are applied only to records that already hold 1 here.
  uint8_t autoCodeType;
  // 1 exactly on the rows that fill the position codes, 0 on those that leave them empty. Keep the
  // two in step when adding a row.
  uint8_t positionFlag;
  // Indexed by the number of surfaces less one. For amalgam, one surface gives D2140, two D2150,
  // three D2160, and both four and five give D2161, the "4+" code. Where no one-surface code
  // exists the first slot repeats the two-surface code, as D2542 does.
  const char* surfaces[5];
  // The code to use instead, by tooth position. The second slot leads to the posterior resin
  // codes: D2330 has D2391 there, and D2391 in turn has D2330 in its first slot, so the two
  // families point at each other for the same number of surfaces.
  const char* positions[4];
};

// Brace lists as macros, because an array member cannot be initialised from another named array.
// They are undefined again right after the two tables that use them.
#define SURF_2330 \
  { "D2330", "D2331", "D2332", "D2335", "D2335" }
#define SURF_2391 \
  { "D2391", "D2392", "D2393", "D2394", "D2394" }
// Empty codes are written like any others, so a row with this list replaces whatever position
// codes the record held.
#define NO_CODES4 \
  { "", "", "", "" }
#define NO_CODES5 \
  { "", "", "", "", "" }

// Applied before the new codes are added, so D2330 to D2335 may briefly name D2391 to D2394 while
// those are not yet in the table; AddNewCodes supplies them later in the same step. Each row needs
// the record to have passed the test in ApplySetUps first.
constexpr SetUp kCdt4ConditionalSetUps[] = {
    {"D2140", 1, 0, {"D2140", "D2150", "D2160", "D2161", "D2161"}, NO_CODES4},
    {"D2150", 1, 0, {"D2140", "D2150", "D2160", "D2161", "D2161"}, NO_CODES4},
    {"D2160", 1, 0, {"D2140", "D2150", "D2160", "D2161", "D2161"}, NO_CODES4},
    {"D2161", 1, 0, {"D2140", "D2150", "D2160", "D2161", "D2161"}, NO_CODES4},
    {"D2330", 1, 1, SURF_2330, {"D2330", "D2391", "D2330", "D2330"}},
    {"D2331", 1, 1, SURF_2330, {"D2331", "D2392", "D2331", "D2331"}},
    {"D2332", 1, 1, SURF_2330, {"D2332", "D2393", "D2332", "D2332"}},
    {"D2335", 1, 1, SURF_2330, {"D2335", "D2394", "D2335", "D2335"}},
};

// Every code here is also in kCdt4NewCodes, so these rows can only be applied once AddNewCodes has
// run; earlier, FindCode would miss the codes and the set-ups would be skipped without an error.
// They are applied without a condition, so a record that already had one of these codes before the
// step gets the set-up too.
constexpr SetUp kCdt4SetUps[] = {
    {"D2391", 1, 1, SURF_2391, {"D2330", "D2391", "D2391", "D2391"}},
    {"D2392", 1, 1, SURF_2391, {"D2331", "D2392", "D2392", "D2392"}},
    {"D2393", 1, 1, SURF_2391, {"D2332", "D2393", "D2393", "D2393"}},
    {"D2394", 1, 1, SURF_2391, {"D2335", "D2394", "D2394", "D2394"}},
    {"D2542", 1, 0, {"D2542", "D2542", "D2543", "D2544", "D2544"}, NO_CODES4},
    {"D6078", 4, 0, NO_CODES5, NO_CODES4},
    {"D6079", 4, 0, NO_CODES5, NO_CODES4},
    {"D6608", 1, 0, {"D6608", "D6608", "D6609", "D6609", "D6609"}, NO_CODES4},
    {"D6609", 1, 0, {"D6608", "D6608", "D6609", "D6609", "D6609"}, NO_CODES4},
    {"D6610", 1, 0, {"D6610", "D6610", "D6611", "D6611", "D6611"}, NO_CODES4},
    {"D6611", 1, 0, {"D6610", "D6610", "D6611", "D6611", "D6611"}, NO_CODES4},
    {"D6612", 1, 0, {"D6612", "D6612", "D6613", "D6613", "D6613"}, NO_CODES4},
    {"D6613", 1, 0, {"D6612", "D6612", "D6613", "D6613", "D6613"}, NO_CODES4},
    {"D6614", 1, 0, {"D6614", "D6614", "D6615", "D6615", "D6615"}, NO_CODES4},
    {"D6615", 1, 0, {"D6614", "D6614", "D6615", "D6615", "D6615"}, NO_CODES4},
};

#undef SURF_2330
#undef SURF_2391
#undef NO_CODES4
#undef NO_CODES5

// New codes (tables 3 and 6): the model code whose category the new code
// takes, its symbol (a number, or a code whose symbol type it copies) and
// its treatment area.
struct NewCode {
  const char* code;
  // Looked up in its "D" form in the practice's own table, since category numbers are taken from
  // there and not fixed here. A model that is not found is no error: the new code then gets
  // category 0.
  const char* model;
  // Kept as text so that one column can hold both forms. D2542 is the one row that uses a code: it
  // takes over the symbol of D2543, whatever that is in this table.
  const char* symbol;
  // Written to the record as it stands. The rows with 0 are restorations counted by surface, the
  // same value the conditional set-ups ask for in a surface code.
  uint8_t treatArea;
};

// A row can rely on models already in the table when its turn comes, because each record is added
// before the next row is looked at. Codes that also appear in kCdt4Descriptions, such as D3221,
// D7471 and D9241, are handled either way: an existing record gets the new text, a missing one is
// added with it.
constexpr NewCode kCdt4NewCodes[] = {
    {"D0170", "D0120", "0", 2},  {"D0180", "D0120", "0", 2},     {"D0277", "D0272", "0", 2},
    {"D0350", "D0330", "0", 2},  {"D0472", "D0501", "0", 2},     {"D0473", "D0501", "0", 2},
    {"D0474", "D0501", "0", 2},  {"D0480", "D0501", "0", 2},     {"D2390", "D2720", "9", 1},
    {"D2391", "D2330", "41", 0}, {"D2392", "D2331", "41", 0},    {"D2393", "D2332", "41", 0},
    {"D2394", "D2332", "41", 0}, {"D2542", "D2543", "D2543", 0}, {"D2780", "D2720", "11", 1},
    {"D2781", "D2720", "13", 1}, {"D2782", "D2720", "12", 1},    {"D2783", "D2720", "12", 1},
    {"D2799", "D2720", "9", 1},  {"D2953", "D2952", "3", 1},     {"D2957", "D2954", "3", 1},
    {"D3221", "D3220", "0", 1},  {"D3331", "D3330", "0", 1},     {"D3332", "D3330", "0", 1},
    {"D3333", "D3330", "0", 1},  {"D4241", "D4240", "0", 4},     {"D4245", "D4240", "0", 2},
    {"D4261", "D4260", "0", 4},  {"D4265", "D4266", "0", 1},     {"D4268", "D4260", "0", 1},
    {"D4275", "D4271", "0", 2},  {"D4276", "D4270", "0", 2},     {"D4342", "D4341", "0", 4},
    {"D5670", "D5862", "0", 2},  {"D5671", "D5862", "0", 2},     {"D5867", "D5862", "0", 2},
    {"D5875", "D5862", "0", 2},  {"D6053", "D6055", "0", 2},     {"D6054", "D6055", "0", 2},
    {"D6056", "D6010", "3", 1},  {"D6057", "D6010", "3", 1},     {"D6058", "D6010", "9", 1},
    {"D6059", "D6010", "7", 1},  {"D6060", "D6010", "9", 1},     {"D6061", "D6010", "8", 1},
    {"D6062", "D6010", "7", 1},  {"D6063", "D6010", "9", 1},     {"D6064", "D6010", "8", 1},
    {"D6065", "D6010", "8", 1},  {"D6066", "D6010", "7", 1},     {"D6067", "D6010", "7", 1},
    {"D6068", "D6010", "18", 1}, {"D6069", "D6010", "18", 1},    {"D6070", "D6010", "18", 1},
    {"D6071", "D6010", "18", 1}, {"D6072", "D6010", "18", 1},    {"D6073", "D6010", "18", 1},
    {"D6074", "D6010", "18", 1}, {"D6075", "D6010", "18", 1},    {"D6076", "D6010", "18", 1},
    {"D6077", "D6010", "18", 1}, {"D6078", "D6010", "21", 2},    {"D6079", "D6010", "21", 2},
    {"D6245", "D6212", "15", 1}, {"D6253", "D6250", "15", 1},    {"D6548", "D6545", "18", 1},
    {"D6600", "D6520", "19", 1}, {"D6601", "D6520", "19", 1},    {"D6602", "D6520", "19", 1},
    {"D6603", "D6520", "19", 1}, {"D6604", "D6520", "19", 1},    {"D6605", "D6520", "19", 1},
    {"D6606", "D6520", "19", 1}, {"D6607", "D6520", "19", 1},    {"D6608", "D6543", "42", 0},
    {"D6609", "D6543", "42", 0}, {"D6610", "D6543", "42", 0},    {"D6611", "D6543", "42", 0},
    {"D6612", "D6543", "42", 0}, {"D6613", "D6543", "42", 0},    {"D6614", "D6543", "42", 0},
    {"D6615", "D6543", "42", 0}, {"D6740", "D6750", "18", 1},    {"D6781", "D6780", "19", 1},
    {"D6782", "D6780", "18", 1}, {"D6783", "D6780", "18", 1},    {"D6793", "D6720", "18", 1},
    {"D6976", "D6970", "3", 1},  {"D6977", "D6972", "3", 1},     {"D6985", "D6930", "0", 2},
    {"D7111", "D7110", "27", 1}, {"D7140", "D7110", "27", 1},    {"D7261", "D7260", "0", 2},
    {"D7282", "D7281", "0", 1},  {"D7287", "D7286", "0", 2},     {"D7411", "D7410", "0", 2},
    {"D7412", "D7410", "0", 2},  {"D7413", "D7410", "0", 2},     {"D7414", "D7410", "0", 2},
    {"D7415", "D7410", "0", 2},  {"D7471", "D7480", "0", 2},     {"D7472", "D7470", "0", 2},
    {"D7473", "D7470", "0", 2},  {"D7485", "D7480", "0", 2},     {"D7671", "D7670", "0", 2},
    {"D7771", "D7670", "0", 2},  {"D7871", "D7670", "0", 2},     {"D7972", "D7480", "0", 2},
    {"D7997", "D7996", "0", 2},  {"D8691", "D8670", "0", 2},     {"D8692", "D8670", "0", 2},
    {"D9241", "D9230", "0", 2},  {"D9242", "D9230", "0", 2},     {"D9248", "D9230", "0", 2},
    {"D9450", "D9310", "0", 2},  {"D9911", "D9310", "0", 1},     {"D9971", "D9970", "0", 2},
    {"D9972", "D9970", "0", 2},  {"D9973", "D9970", "0", 1},     {"D9974", "D9970", "0", 1},
};
// Catches a row lost or doubled while editing. Adding a code on purpose means changing this number
// too.
static_assert(sizeof kCdt4NewCodes / sizeof kCdt4NewCodes[0] == 120);

// Several models here come from the CDT-4 step: D6094 follows D6064, D6194 follows D6074, D6624
// follows D6607, D6634 follows D6615 and D7283 follows D7282. Without that step having run, a
// practice that lacks those codes would get the new ones in category 0.
constexpr NewCode kCdt2005NewCodes[] = {
    {"D0416", "D0120", "0", 2},  {"D0421", "D0120", "0", 2},  {"D0431", "D0120", "0", 2},
    {"D0475", "D0120", "0", 2},  {"D0476", "D0120", "0", 2},  {"D0477", "D0120", "0", 2},
    {"D0478", "D0120", "0", 2},  {"D0479", "D0120", "0", 2},  {"D0481", "D0120", "0", 2},
    {"D0482", "D0120", "0", 2},  {"D0483", "D0120", "0", 2},  {"D0484", "D0120", "0", 2},
    {"D0485", "D0120", "0", 2},  {"D2712", "D2720", "12", 1}, {"D2794", "D2720", "9", 1},
    {"D2915", "D2910", "0", 1},  {"D2934", "D2933", "9", 1},  {"D2971", "D2970", "9", 1},
    {"D2975", "D2970", "0", 1},  {"D5225", "D5211", "22", 2}, {"D5226", "D5211", "22", 2},
    {"D6094", "D6064", "8", 1},  {"D6190", "D6100", "0", 2},  {"D6194", "D6074", "18", 1},
    {"D6205", "D6210", "15", 1}, {"D6214", "D6212", "16", 1}, {"D6624", "D6607", "19", 1},
    {"D6634", "D6615", "42", 0}, {"D6710", "D6720", "18", 1}, {"D6794", "D6720", "18", 1},
    {"D7283", "D7282", "0", 1},  {"D7288", "D7285", "0", 2},  {"D7311", "D7310", "0", 2},
    {"D7321", "D7310", "0", 2},  {"D7511", "D7510", "0", 2},  {"D7521", "D7510", "0", 2},
    {"D7953", "D7950", "0", 2},  {"D7963", "D7960", "0", 2},  {"D9942", "D9941", "0", 2},
};
static_assert(sizeof kCdt2005NewCodes / sizeof kCdt2005NewCodes[0] == 39);

// These lists choose the option bytes that AddNewCodes writes. A code may be in more than one:
// D7140 is in both CDT-4 lists, D7111 only in the second. A code in none gets 0 for that option.
constexpr const char* kCdt4OptionB[] = {"D0170", "D0180", "D0277", "D0350", "D2391",
                                        "D4241", "D4342", "D7140", "D9450"};
constexpr const char* kCdt4OptionA[] = {"D7111", "D7140"};
// Used in the CDT-2005 step alone. The CDT-4 step sets this option to 1 on every code it adds, so
// it needs no list.
constexpr const char* kCdt2005OptionD[] = {"D6194", "D6624", "D6634"};

// Every code a step writes has its text; every code it adds has an
// abbreviation.
template <size_t N>
constexpr bool HaveTexts(const char* const (&codes)[N]) {
  // Only the presence of a row is tested, not its abbreviation, because a changed description
  // leaves the record's abbreviation alone.
  for (const char* c : codes)
    if (TextOf(c) == nullptr) return false;
  return true;
}
template <size_t N>
constexpr bool HaveTexts(const NewCode (&codes)[N]) {
  // An added record starts out blank, so here an empty abbreviation counts as missing. This also
  // means that AbbrevInUse is never asked about an empty text.
  for (const NewCode& c : codes)
    if (TextOf(c.code) == nullptr || TextOf(c.code)->abbrev[0] == '\0') return false;
  return true;
}
// Together these two assertions are what allows the steps to use the result of TextOf without a
// test.
static_assert(HaveTexts(kCdt4Descriptions) && HaveTexts(kCdt2005Descriptions));
static_assert(HaveTexts(kCdt4NewCodes) && HaveTexts(kCdt2005NewCodes));

// The comparison goes through string_view and so is by content. Comparing the two char pointers
// would depend on whether equal literals share an address.
template <size_t N>
bool Listed(const char* const (&list)[N], std::string_view code) {
  for (const char* c : list)
    if (code == c) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Record access on the open procedure code table
// ---------------------------------------------------------------------------

using Record = unsigned char[proccode::kSize];

// The 10-byte key of a code or an abbreviation, zero padded.
void MakeKey(unsigned char (&key)[10], std::string_view text) {
  // The whole key is cleared first because the index compares all ten bytes: stray bytes after a
  // short code would make the look-up miss.
  std::memset(key, 0, sizeof key);
  // At most nine bytes are copied, so the tenth stays zero. "D2140" gives five characters and five
  // zero bytes; "CompPerEv" fills nine and still ends in a zero byte. Longer text is cut without
  // notice, which the length check on kCodeTexts rules out for the codes and abbreviations kept
  // there.
  std::memcpy(key, text.data(), text.size() < 9 ? text.size() : 9);
}

// On success the record holds the whole stored record, ready to be changed and rewritten. On false
// its contents mean nothing and have to be set before use.
bool FindCode(CDB_HANDLE table, std::string_view code, Record& record) {
  unsigned char key[10];
  MakeKey(key, code);
  return CDB_FindRec(table, FN_PROCCODE_IDX3, key, record) != 0;
}

// Searches the index by abbreviation, so a match on any procedure code counts. The record found
// goes into a local buffer to keep the caller's half-built record untouched.
bool AbbrevInUse(CDB_HANDLE table, std::string_view abbrev) {
  Record found;
  unsigned char key[10];
  MakeKey(key, abbrev);
  return CDB_FindRec(table, FN_PROCCODE_IDX4, key, found) != 0;
}

// Supplies the record size that rec::SetText asks for. It takes the array by reference, so sizeof
// gives the full record length and not the size of a pointer.
void SetText(Record& record, int offset, int width, std::string_view text) {
  rec::SetText(record, sizeof record, offset, width, text);
}

// A step's table and its running count. A refused write stops the step: the
// count holds only the writes that went through.
struct CodeTable {
  CDB_SESSION session = 0;
  CDB_HANDLE handle = 0;
  // Rewrites and additions together. A rewrite is counted even if the new bytes equal the old, so
  // a second run can return a count above 0 although no text differs.
  int count = 0;

  // Clears the error of the step before, then reports a missing session or table as an error. This
  // is stricter than StepTable in the code reference conversions, where an absent table just means
  // nothing to convert: without the procedure code table there is nothing this update can work on.
  bool Open() {
    cdtStepError = 0;
    session = CURISAM();
    if (session == 0) {
      cdtStepError = CDB_ERR_NO_SESSION;
      return false;
    }
    handle = CDB_OpenFile(session, FN_PROCCODE_DATA);
    if (handle == 0) {
      cdtStepError = CDB_GetLastErrorNum(session);
      // The engine may give 0 as its last error even though the open failed. A fixed code goes in
      // then, since 0 would read as success to the caller.
      if (cdtStepError == 0) cdtStepError = CDB_ERR_NOT_OPEN;
      return false;
    }
    return true;
  }
  bool Failed() const { return cdtStepError != 0; }
  // To be called straight after the refused write, before another call to the engine can replace
  // its last error. As in Open, the stored error is never 0, so a stopped step always shows as
  // one.
  void Refused() {
    cdtStepError = CDB_GetLastErrorNum(session);
    if (cdtStepError == 0) cdtStepError = CDB_ERR_IO;
  }
  // False means that cdtStepError is set and the caller should return at once, so that the
  // remaining parts of the step do not run.
  bool Rewrite(const Record& record) {
    if (CDB_WriteRec(handle, record) == 0) {
      Refused();
      return false;
    }
    ++count;
    return true;
  }
  bool Add(Record& record) {
    if (CDB_AddRec(handle, record) == 0) {
      Refused();
      return false;
    }
    ++count;
    return true;
  }
  // Has to be reached after every successful Open, as the struct has no destructor to do it.
  // Clearing the handle makes a second call harmless. The count comes back after a failure as
  // well, giving the records written before the step stopped.
  int Close() {
    if (handle != 0) CDB_CloseFile(handle);
    handle = 0;
    return count;
  }
};

// Returns false only for a refused write. A code the practice does not have is skipped, and the
// rest of the record, including an abbreviation the office may have chosen, goes back as it was
// read.
bool ChangeDescriptions(CodeTable& table, const char* const* codes, size_t n, bool cdt2005) {
  for (size_t i = 0; i < n; ++i) {
    Record record;
    if (!FindCode(table.handle, codes[i], record)) continue;
    // Never null for the two lists passed in, which the HaveTexts assertions cover at compile
    // time.
    const CodeText* text = TextOf(codes[i]);
    SetText(record, proccode::Description, proccode::DescriptionWidth, text->description);
    // D4273 changes its treatment area along with its text, which the CDT-2005 wording gives per
    // tooth. The flag keeps this out of the CDT-4 step should the code ever be listed there.
    if (cdt2005 && std::string_view(codes[i]) == "D4273") record[proccode::TreatArea] = 1;
    if (!table.Rewrite(record)) return false;
  }
  return true;
}

// Replaces the set-up as a whole: slots that the row leaves empty are written too, so no code of
// an earlier set-up stays behind. The slots lie one after another, so the third surface code
// starts at SurfaceCodes plus twice SurfaceCodesWidth. The catalogue's counts must not exceed the
// five and four entries of SetUp.
void ApplySetUp(Record& record, const SetUp& setUp) {
  record[proccode::AutoCodeType] = setUp.autoCodeType;
  record[proccode::PositionFlag] = setUp.positionFlag;
  for (int i = 0; i < proccode::SurfaceCodesCount; ++i)
    SetText(record, proccode::SurfaceCodes + i * proccode::SurfaceCodesWidth,
            proccode::SurfaceCodesWidth, setUp.surfaces[i]);
  for (int i = 0; i < proccode::PositionCodesCount; ++i)
    SetText(record, proccode::PositionCodes + i * proccode::PositionCodesWidth,
            proccode::PositionCodesWidth, setUp.positions[i]);
}

// Works through the rows like ChangeDescriptions: missing codes are skipped and a refused write
// ends the step.
bool ApplySetUps(CodeTable& table, const SetUp* setUps, size_t n, bool onlyPlainSurfaceCodes) {
  for (size_t i = 0; i < n; ++i) {
    Record record;
    if (!FindCode(table.handle, setUps[i].code, record)) continue;
    // A record with another auto code type, or with a treatment area other than 0, is set up in
    // some other way and keeps that. The test still holds after the set-up is written, because
    // these rows store type 1 and leave the treatment area alone, so running again gives the same
    // result.
    if (onlyPlainSurfaceCodes &&
        (record[proccode::AutoCodeType] != 1 || record[proccode::TreatArea] != 0))
      continue;
    ApplySetUp(record, setUps[i]);
    if (!table.Rewrite(record)) return false;
  }
  return true;
}

// Tells AddNewCodes which rules to use for the option fields; everything else about adding a code
// is the same in both steps.
enum class Stage { kCdt4, kCdt2005 };

// Builds each missing record from nothing: texts from kCodeTexts, options by stage, category from
// the model, symbol and treatment area from the row. Surface and position codes are not set here;
// ApplySetUps adds them afterwards for the codes that need them.
bool AddNewCodes(CodeTable& table, const NewCode* codes, size_t n, Stage stage) {
  for (size_t i = 0; i < n; ++i) {
    const NewCode& row = codes[i];
    Record record;
    // An existing record is left entirely alone, even where its category or symbol differs from
    // the row. This is also what keeps a second run from adding a code twice.
    if (FindCode(table.handle, row.code, record)) continue;
    // The failed look-up leaves nothing usable in the buffer. Clearing it gives every field not
    // written below a defined value of 0 or empty.
    std::memset(record, 0, sizeof record);
    const CodeText* text = TextOf(row.code);
    SetText(record, proccode::ProcCode, proccode::ProcCodeWidth, row.code);
    SetText(record, proccode::Description, proccode::DescriptionWidth, text->description);
    // An abbreviation should lead to one code. If the office already uses it for another, the new
    // code is added with an empty one. Records added by earlier rows count too, as they are in the
    // index by then.
    if (!AbbrevInUse(table.handle, text->abbrev))
      SetText(record, proccode::Abbrev, proccode::AbbrevWidth, text->abbrev);
    if (stage == Stage::kCdt4) {
      // D7140 gets 1 in both of these bytes, D4342 only in OptionB, and D0472 in neither.
      record[proccode::OptionB] = Listed(kCdt4OptionB, row.code) ? 1 : 0;
      record[proccode::OptionA] = Listed(kCdt4OptionA, row.code) ? 1 : 0;
      rec::SetU16(record, sizeof record, proccode::OptionC, 1);
      record[proccode::OptionD] = 1;
    } else {
      // OptionC is a 16-bit field, unlike the other options, and so goes through SetU16. D2915
      // alone gets 2.
      rec::SetU16(record, sizeof record, proccode::OptionC,
                  std::string_view(row.code) == "D2915" ? 2 : 1);
      record[proccode::OptionD] = Listed(kCdt2005OptionD, row.code) ? 1 : 0;
    }
    // A buffer of its own, because reading the model into the new record would overwrite the
    // fields already set.
    Record model;
    uint16_t category = 0;
    if (FindCode(table.handle, row.model, model))
      category = rec::GetU16(model, sizeof model, proccode::CategoryNo);
    rec::SetU16(record, sizeof record, proccode::CategoryNo, category);
    int16_t symbol = 0;
    // A leading "D" marks a code whose symbol type is copied, with 0 if that code is missing.
    // Otherwise the digits are read one by one: "18" gives 1, then 1 * 10 + 8 = 18.
    if (row.symbol[0] == 'D')
      symbol = ProcCodeSymbolType(table.handle, row.symbol);
    else
      for (const char* c = row.symbol; *c >= '0' && *c <= '9'; ++c)
        symbol = static_cast<int16_t>(symbol * 10 + (*c - '0'));
    // The cast keeps the 16 bits as they are, so ProcCodeSymbolType reads the same signed value
    // back with GetI16.
    rec::SetU16(record, sizeof record, proccode::SymbolType, static_cast<uint16_t>(symbol));
    record[proccode::TreatArea] = row.treatArea;
    // ProcCodeId stays 0: the engine numbers the records of this table.
    if (!table.Add(record)) return false;
  }
  return true;
}

// Gives an old "0" code its "D" form, with its surface and position codes.
void GiveDPrefix(Record& record) {
  // Overwrites without a test, so the caller must have seen a "0" there. Just one byte changes and
  // the length stays: "02140" becomes "D2140".
  record[proccode::ProcCode] = 'D';
  for (int i = 0; i < proccode::SurfaceCodesCount; ++i) {
    unsigned char& first = record[proccode::SurfaceCodes + i * proccode::SurfaceCodesWidth];
    // Empty slots begin with a zero byte, not the character "0", and so stay empty; codes already
    // in "D" form or of another kind are not touched either.
    if (first == '0') first = 'D';
  }
  for (int i = 0; i < proccode::PositionCodesCount; ++i) {
    unsigned char& first = record[proccode::PositionCodes + i * proccode::PositionCodesWidth];
    if (first == '0') first = 'D';
  }
}

// The walk is asked for on the data file and not on the index by code, whose key these rewrites
// change. One buffer serves the whole walk, as each read fills it anew.
bool ChangePrefixes(CodeTable& table) {
  Record record;
  int found = CDB_FirstRec(table.handle, FN_PROCCODE_DATA, record);
  while (found != 0) {
    // A converted code no longer begins with "0", so a second run passes over it. Category 999 is
    // excluded here by the same rule that CodesKeptInOldForm uses for the references in other
    // tables; if the two drifted apart, references would point at codes that do not exist.
    if (record[proccode::ProcCode] == '0' &&
        rec::GetU16(record, sizeof record, proccode::CategoryNo) != 999) {
      GiveDPrefix(record);
      if (!table.Rewrite(record)) return false;
    }
    found = CDB_NextRec(table.handle, FN_PROCCODE_DATA, record);
  }
  // The loop ends in the same way at the end of the table and on a read error, so only the
  // engine's error tells them apart. "Not found" is the normal end. Anything else returns false,
  // which keeps the later parts from working on a half-converted table and adding "D" codes beside
  // their old forms.
  int16_t error = CDB_GetLastErrorNum(table.session);
  if (error != 0 && error != CDB_ERR_NOT_FOUND) {
    cdtStepError = error;
    return false;
  }
  return true;
}

// Takes the array by reference, so passing a pointer by mistake fails to compile instead of giving
// a wrong length.
template <typename T, size_t N>
constexpr size_t Count(const T (&)[N]) {
  return N;
}

}  // namespace

// Works on a table the caller has already opened and neither closes it nor touches cdtStepError. A
// missing code gives 0, which cannot be told from a code whose symbol type is 0.
int16_t ProcCodeSymbolType(CDB_HANDLE table, const char* code) {
  Record record;
  if (!FindCode(table, code, record)) return 0;
  return rec::GetI16(record, sizeof record, proccode::SymbolType);
}

// The parts are joined with && so that the first refusal skips all that follow, while Close still
// runs. The two groups of set-ups stand on either side of AddNewCodes because the second group
// belongs to codes that it adds. Work done before a refusal is not undone; the step can be run
// again and picks up what is left.
int UpdateCdt4ProcCodes() {
  CodeTable table;
  if (!table.Open()) return 0;
  // The prefix change comes first: the later look-ups find the converted
  // codes, and new codes take their category and symbol from them.
  ChangePrefixes(table) &&
      ChangeDescriptions(table, kCdt4Descriptions, Count(kCdt4Descriptions), false) &&
      ApplySetUps(table, kCdt4ConditionalSetUps, Count(kCdt4ConditionalSetUps), true) &&
      AddNewCodes(table, kCdt4NewCodes, Count(kCdt4NewCodes), Stage::kCdt4) &&
      ApplySetUps(table, kCdt4SetUps, Count(kCdt4SetUps), false);
  return table.Close();
}

// Meant to follow the CDT-4 step: it looks for "D" codes only, so on an unconverted table it would
// find none of the old ones, change no descriptions there and add its new codes with category 0.
int UpdateCdt2005ProcCodes() {
  CodeTable table;
  if (!table.Open()) return 0;
  // The same chain as in the CDT-4 step: a refused description stops the step before any code is
  // added. No set-ups follow, since this step writes no surface or position codes.
  ChangeDescriptions(table, kCdt2005Descriptions, Count(kCdt2005Descriptions), true) &&
      AddNewCodes(table, kCdt2005NewCodes, Count(kCdt2005NewCodes), Stage::kCdt2005);
  return table.Close();
}
