// The manager's own rules (identities, sources, queues, handle memory) and the SANE source's
// capability answers, through DSM_Entry as an application calls it.
#include "platform/sane/SaneContext.h"
#include "platform/twain/SaneDataSource.h"
#include "platform/twain/TwainContainers.h"
#include "platform/twain/TwainDsm.h"
#include "platform/twain/scripted/ScriptedDataSource.h"
#include "tests/platform/sane/SaneTestSupport.h"

#include <gtest/gtest.h>
#include <cstring>

namespace {

// Runs the TWAIN source manager the way an application does, through DSM_Entry and an application
// identity. The fixture registers a provider with one scripted source, opens the manager and keeps
// app_ for later calls, so the helpers only name a source, a capability and a value. A helper
// hands back the bare return code, and Status then fetches the condition code that explains a
// failure. A test must close the sources it opened, because the manager refuses to close while one
// is open. The table test at the end needs no fixture and calls the SANE status mapping directly.
class TwainDsmTest : public ::testing::Test {
protected:
  void SetUp() override {
    TwainDsm::UseSaneSources(true);
    provider_ = std::make_shared<ScriptedSourceProvider>();
    auto script = std::make_shared<SourceScript>();
    script->ProductName = "Scripted";
    provider_->Add(script);
    TwainDsm::AddProvider(provider_);
    dsm_ = TwainDsm::Load();
    // A fatal failure in SetUp makes gtest skip the test body, but TearDown still runs.
    ASSERT_TRUE(dsm_);
    std::strcpy(app_.ProductName, "App");
    // The manager writes the application's Id into app_ here, so later calls must pass this same
    // object.
    ASSERT_EQ(DSM_Entry(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, nullptr), TWRC_SUCCESS);
  }
  void TearDown() override {
    DSM_Entry(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr);
    TwainDsm::RemoveProvider(provider_);
  }
  // A null dest asks the manager for its own condition; passing a source asks that source. The
  // zeroed status reads as TWCC_SUCCESS if the call writes nothing.
  TW_UINT16 Status(TW_IDENTITY* dest = nullptr) {
    TW_STATUS status{};
    DSM_Entry(&app_, dest, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return status.ConditionCode;
  }
  // The identity is cleared first, so the name alone chooses the source, and an empty name asks
  // for the default one. On success source holds the identity that later calls need as their
  // destination.
  TW_UINT16 Open(const char* name, TW_IDENTITY* source) {
    *source = TW_IDENTITY{};
    std::strcpy(source->ProductName, name);
    return DSM_Entry(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, source);
  }
  // MSG_GET of a capability: return code and values.
  TW_UINT16 Get(TW_IDENTITY* source, TW_UINT16 cap, TwainContainer::Values* values) {
    // TWON_DONTCARE16 leaves the container type to the source, which fills in both ConType and
    // hContainer.
    TW_CAPABILITY c{cap, TWON_DONTCARE16, nullptr};
    TW_UINT16 rc = DSM_Entry(&app_, source, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c);
    if (rc == TWRC_SUCCESS) {
      EXPECT_TRUE(TwainContainer::Read(c.ConType, c.hContainer, values));
      // The container belongs to the caller after a successful MSG_GET. After a refusal nothing is
      // read, so values keeps what an earlier Get left in it.
      DSM_MemFree(c.hContainer);
    }
    return rc;
  }
  // TWRC_CHECKSTATUS from here means that the source took the value after changing it, so a test
  // reads it back with Get.
  TW_UINT16 Set(TW_IDENTITY* source, TW_UINT16 cap, TW_UINT16 itemType, double value) {
    TW_CAPABILITY c{cap, TWON_ONEVALUE, TwainContainer::MakeOneValue(itemType, value)};
    TW_UINT16 rc = DSM_Entry(&app_, source, DG_CONTROL, DAT_CAPABILITY, MSG_SET, &c);
    // The caller made the container and frees it whether or not the source accepted the value.
    DSM_MemFree(c.hContainer);
    return rc;
  }

  std::shared_ptr<ScriptedSourceProvider> provider_;
  std::shared_ptr<TwainDsm> dsm_;
  TW_IDENTITY app_{};
};

TEST_F(TwainDsmTest, IdentitiesSourcesAndQueue) {
  EXPECT_NE(app_.Id, 0u);
  std::vector<std::string> names;
  TW_IDENTITY id{};
  // MSG_GETFIRST restarts the listing and MSG_GETNEXT goes on from there; whatever code is not
  // TWRC_SUCCESS ends the loop.
  for (TW_UINT16 rc = DSM_Entry(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETFIRST, &id); rc == TWRC_SUCCESS;
       rc = DSM_Entry(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETNEXT, &id))
    names.push_back(id.ProductName);
  // The SANE devices come before the added provider's source. Two devices share a name, so the
  // second carries #2, which lets Open tell them apart.
  EXPECT_EQ(names, (std::vector<std::string>{"Noname frontend-tester", "Noname frontend-tester #2", "Scripted"}));

  TW_IDENTITY missing;
  EXPECT_EQ(Open("Nobody", &missing), TWRC_FAILURE);
  EXPECT_EQ(Status(), TWCC_NODS);

  TW_IDENTITY scripted, byDefault;
  ASSERT_EQ(Open("Scripted", &scripted), TWRC_SUCCESS);
  ASSERT_EQ(Open("", &byDefault), TWRC_SUCCESS);
  EXPECT_STREQ(byDefault.ProductName, "Noname frontend-tester");
  EXPECT_NE(scripted.Id, byDefault.Id);
  // With two sources open the close is refused and the manager stays open, so the calls below
  // still work.
  EXPECT_EQ(DSM_Entry(&app_, nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, nullptr), TWRC_FAILURE);
  EXPECT_EQ(Status(), TWCC_SEQERROR);

  // A source's message reaches this application's queue, claimed only by that source.
  dsm_->PostEvent(app_.Id, scripted.Id, MSG_XFERREADY);
  TwainQueuedEvent queued;
  ASSERT_TRUE(dsm_->WaitEvent(app_.Id, 0, &queued));
  // The event only points at queued, which must stay alive while the sources look at it.
  TW_EVENT event{&queued, MSG_NULL};
  // The wrong source is asked first: its refusal must leave the event for its owner to claim.
  EXPECT_EQ(DSM_Entry(&app_, &byDefault, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_NOTDSEVENT);
  EXPECT_EQ(DSM_Entry(&app_, &scripted, DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event), TWRC_DSEVENT);
  EXPECT_EQ(event.TWMessage, MSG_XFERREADY);
  // WaitEvent took the message off the queue above, so a second wait runs out.
  EXPECT_FALSE(dsm_->WaitEvent(app_.Id, 10, &queued));

  // Both sources are closed here so that the close in TearDown can go through.
  for (TW_IDENTITY* s : {&scripted, &byDefault})
    EXPECT_EQ(DSM_Entry(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, s), TWRC_SUCCESS);
}

TEST_F(TwainDsmTest, HandleMemory) {
  TW_HANDLE h = DSM_MemAllocate(100);
  ASSERT_TRUE(h);
  EXPECT_EQ(DSM_MemSize(h), 100u);
  auto* p = static_cast<uint8_t*>(DSM_MemLock(h));
  EXPECT_EQ(p[99], 0);  // zeroed
  DSM_MemUnlock(h);
  DSM_MemFree(h);
  // A null handle has size 0 and locks to null.
  EXPECT_EQ(DSM_MemSize(nullptr), 0u);
  EXPECT_EQ(DSM_MemLock(nullptr), nullptr);
}

TEST_F(TwainDsmTest, SaneSourceCapabilities) {
  TW_IDENTITY source;
  ASSERT_EQ(Open("Noname frontend-tester #2", &source), TWRC_SUCCESS);
  TwainContainer::Values v;

  ASSERT_EQ(Get(&source, ICAP_XRESOLUTION, &v), TWRC_SUCCESS);
  EXPECT_EQ(v.ConType, TWON_RANGE);
  EXPECT_EQ(v.Min, 1);
  EXPECT_EQ(v.Max, 1200);
  EXPECT_EQ(Set(&source, ICAP_XRESOLUTION, TWTY_FIX32, 150.5), TWRC_CHECKSTATUS);  // snapped to 151
  ASSERT_EQ(Get(&source, ICAP_YRESOLUTION, &v), TWRC_SUCCESS);
  EXPECT_EQ(v.Current, 151);  // one "resolution" option for both

  ASSERT_EQ(Get(&source, ICAP_PIXELTYPE, &v), TWRC_SUCCESS);
  EXPECT_EQ(v.Items, (QList<double>{TWPT_BW, TWPT_GRAY, TWPT_RGB}));
  EXPECT_EQ(Set(&source, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_RGB), TWRC_SUCCESS);
  ASSERT_EQ(Get(&source, ICAP_BITDEPTH, &v), TWRC_SUCCESS);
  // Depth counts all three channels of a colour pixel: 3 x 8 = 24 and 3 x 16 = 48.
  EXPECT_EQ(v.Items, (QList<double>{24, 48}));
  EXPECT_EQ(v.Current, 24);
  // 40 lies 8 away from 48 and 16 away from 24.
  EXPECT_EQ(Set(&source, ICAP_BITDEPTH, TWTY_UINT16, 40), TWRC_CHECKSTATUS);  // nearest: 48
  ASSERT_EQ(Get(&source, ICAP_BITDEPTH, &v), TWRC_SUCCESS);
  EXPECT_EQ(v.Current, 48);
  // Changing the pixel type also moves the depth: 48 was in force, and black and white brings it
  // to 1.
  EXPECT_EQ(Set(&source, ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
  ASSERT_EQ(Get(&source, ICAP_BITDEPTH, &v), TWRC_SUCCESS);
  EXPECT_EQ(v.Current, 1);

  ASSERT_EQ(Get(&source, ICAP_SUPPORTEDSIZES, &v), TWRC_SUCCESS);
  EXPECT_TRUE(v.Items.contains(TWSS_NONE));
  EXPECT_TRUE(v.Items.contains(TWSS_A3));
  EXPECT_FALSE(v.Items.contains(TWSS_A2));  // 420 x 594 mm does not fit 450 x 450
  EXPECT_EQ(Set(&source, ICAP_SUPPORTEDSIZES, TWTY_UINT16, TWSS_A2), TWRC_CHECKSTATUS);  // clipped

  ASSERT_EQ(Get(&source, CAP_FEEDERENABLED, &v), TWRC_SUCCESS);
  EXPECT_EQ(v.Current, 0);
  EXPECT_EQ(Set(&source, CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
  ASSERT_EQ(Get(&source, CAP_FEEDERENABLED, &v), TWRC_SUCCESS);
  EXPECT_EQ(v.Current, 1);

  ASSERT_EQ(Get(&source, ICAP_PHYSICALWIDTH, &v), TWRC_SUCCESS);
  // The width comes in inches: 450 / 25.4 is about 17.7165. The tolerance leaves room for
  // TW_FIX32, which counts in steps of 1/65536.
  EXPECT_NEAR(v.Current, 450 / 25.4, 1e-4);
  ASSERT_EQ(Get(&source, ICAP_XFERMECH, &v), TWRC_SUCCESS);
  EXPECT_EQ(v.Items, (QList<double>{TWSX_NATIVE, TWSX_MEMORY}));
  // A transfer mechanism outside the list is refused outright, unlike a bit depth, which moves to
  // the nearest one offered.
  EXPECT_EQ(Set(&source, ICAP_XFERMECH, TWTY_UINT16, TWSX_FILE), TWRC_FAILURE);
  EXPECT_EQ(Status(&source), TWCC_BADVALUE);

  // No standard SANE option: refused, so the client skips them.
  for (TW_UINT16 cap : {ICAP_AUTOMATICDESKEW, CAP_DUPLEX, CAP_DUPLEXENABLED, ICAP_BRIGHTNESS, ICAP_GAMMA,
                        CAP_CAPTION, TW_UINT16(0x8027), TW_UINT16(0x9250)}) {
    EXPECT_EQ(Get(&source, cap, &v), TWRC_FAILURE) << std::hex << cap;
    EXPECT_EQ(Status(&source), TWCC_CAPUNSUPPORTED);
  }

  // No dialog of its own.
  TW_USERINTERFACE ui{1, 1, nullptr};
  // The first field asks for the source's dialog, and enabling with it must fail instead of going
  // on without one.
  EXPECT_EQ(DSM_Entry(&app_, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui), TWRC_FAILURE);
  EXPECT_EQ(Status(&source), TWCC_BADPROTOCOL);
  EXPECT_EQ(DSM_Entry(&app_, &source, DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDSUIONLY, &ui), TWRC_FAILURE);
  EXPECT_EQ(DSM_Entry(&app_, nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &source), TWRC_SUCCESS);
}

TEST(TwainSaneStatusTest, FailuresMapToConditionCodes) {
  struct Case {
    SANE_Status status;
    bool capability;
    TW_UINT16 rc, condition;
  };
  // The capability flag matters for SANE_STATUS_INVAL: TWCC_BADVALUE while setting a capability,
  // TWCC_BUMMER otherwise. A cancel is the one row whose return code is not TWRC_FAILURE, and its
  // condition stays TWCC_SUCCESS.
  const Case cases[] = {
      {SANE_STATUS_JAMMED, false, TWRC_FAILURE, TWCC_PAPERJAM},
      {SANE_STATUS_NO_MEM, false, TWRC_FAILURE, TWCC_LOWMEMORY},
      {SANE_STATUS_IO_ERROR, false, TWRC_FAILURE, TWCC_OPERATIONERROR},
      {SANE_STATUS_COVER_OPEN, false, TWRC_FAILURE, TWCC_OPERATIONERROR},
      {SANE_STATUS_DEVICE_BUSY, false, TWRC_FAILURE, TWCC_OPERATIONERROR},
      {SANE_STATUS_ACCESS_DENIED, false, TWRC_FAILURE, TWCC_DENIED},
      {SANE_STATUS_INVAL, true, TWRC_FAILURE, TWCC_BADVALUE},
      {SANE_STATUS_UNSUPPORTED, true, TWRC_FAILURE, TWCC_CAPUNSUPPORTED},
      {SANE_STATUS_CANCELLED, false, TWRC_CANCEL, TWCC_SUCCESS},
      {SANE_STATUS_NO_DOCS, false, TWRC_FAILURE, TWCC_OPERATIONERROR},
      {SANE_STATUS_INVAL, false, TWRC_FAILURE, TWCC_BUMMER},
  };
  for (const auto& c : cases) {
    TwainFailure f = TwainFailureForSane(c.status, c.capability);
    EXPECT_EQ(f.ReturnCode, c.rc) << c.status;
    EXPECT_EQ(f.Condition, c.condition) << c.status;
  }
}

}  // namespace
