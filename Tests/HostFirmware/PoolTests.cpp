// SPDX-License-Identifier: BSD-2-Clause-Patent
// Pool tracking and exhaustion: the driver's one allocation must be freed on
// every path, and its exhaustion path must be reachable.
#include <gtest/gtest.h>

#include <cstring>

#include "HostFirmware/HostFirmware.h"

namespace {

using namespace hostfw;

// Exercises AllocatePool and FreePool through the boot services table and checks them against the
// platform's list of outstanding buffers, its faults and its trace. Allocation calls are numbered
// from 1, and that number links a buffer, its release and a planned failure. Misuse by the caller
// does not stop a test: it is recorded as a fault, in some cases along with an error status.
TEST(Pool, TracksOutstandingAllocationsUntilFreed) {
  Platform P;
  EFI_BOOT_SERVICES *Bs = P.BootServices();
  VOID *A = nullptr;
  VOID *B = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 15, &A), EFI_SUCCESS);
  // A request for zero bytes also succeeds and gives a pointer of its own, which must be freed
  // like the others.
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesCode, 0, &B), EFI_SUCCESS);
  ASSERT_NE(A, nullptr);
  ASSERT_NE(B, nullptr);
  EXPECT_NE(A, B);
  // Firmware does not zero pool; neither does the platform.
  const auto *Bytes = static_cast<const UINT8 *>(A);
  for (int I = 0; I < 15; ++I) {
    EXPECT_EQ(Bytes[I], Platform::kFreshPoolByte);
  }
  auto Outstanding = P.OutstandingAllocations();
  ASSERT_EQ(Outstanding.size(), 2U);
  EXPECT_EQ(Outstanding[0].Buffer, A);
  EXPECT_EQ(Outstanding[0].Size, 15U);
  EXPECT_EQ(Outstanding[0].Number, 1U);
  EXPECT_EQ(Outstanding[1].PoolType, EfiBootServicesCode);

  EXPECT_EQ(Bs->FreePool(A), EFI_SUCCESS);
  // The list is a snapshot, so it is fetched again after each release.
  Outstanding = P.OutstandingAllocations();
  ASSERT_EQ(Outstanding.size(), 1U);
  EXPECT_EQ(Outstanding[0].Buffer, B);
  EXPECT_EQ(Bs->FreePool(B), EFI_SUCCESS);
  EXPECT_TRUE(P.OutstandingAllocations().empty());

  const auto Freed = P.Trace().Of<PoolFreed>();
  ASSERT_EQ(Freed.size(), 2U);
  EXPECT_EQ(Freed[0].Number, 1U);
  EXPECT_EQ(Freed[1].Number, 2U);
  EXPECT_TRUE(P.Trace().Faults().empty());
}

TEST(Pool, FreeOfAPointerNotHandedOutIsAFault) {
  Platform P;
  EFI_BOOT_SERVICES *Bs = P.BootServices();
  VOID *A = nullptr;
  ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 8, &A), EFI_SUCCESS);
  UINT8 Stack[8];
  EXPECT_EQ(Bs->FreePool(Stack), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(nullptr), EFI_INVALID_PARAMETER);
  // Only the exact start address is accepted, not a pointer into the buffer.
  EXPECT_EQ(Bs->FreePool(static_cast<UINT8 *>(A) + 1), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Bs->FreePool(A), EFI_SUCCESS);
  EXPECT_EQ(Bs->FreePool(A), EFI_INVALID_PARAMETER); // double free
  // The four refused calls: the stack address, null, the inner pointer and the second free.
  EXPECT_EQ(P.Trace().Faults().size(), 4U);
  const auto Freed = P.Trace().Of<PoolFreed>();
  ASSERT_EQ(Freed.size(), 5U);
  // Refused releases are traced as well. Index 3 is the one valid free and carries allocation
  // number 1; the double free after it carries 0, as it matched no live buffer.
  EXPECT_EQ(Freed[3].Number, 1U);
  EXPECT_EQ(Freed[4].Number, 0U);
}

TEST(Pool, AWritePastTheEndOfABufferIsAFault) {
  for (const UINTN Past : {0, 1, 15}) {
    SCOPED_TRACE(Past);
    Platform P;
    EFI_BOOT_SERVICES *Bs = P.BootServices();
    VOID *A = nullptr;
    ASSERT_EQ(Bs->AllocatePool(EfiBootServicesData, 15, &A), EFI_SUCCESS);
    std::memset(A, 0, 15); // the whole buffer is the caller's
    // Writes at index 15, 16 or 30, directly behind the 15-byte buffer and further on. The bytes
    // there belong to the platform, which compares them when the buffer is freed.
    static_cast<UINT8 *>(A)[15 + Past] = 0;
    // The release itself succeeds; the overrun shows only in the faults.
    EXPECT_EQ(Bs->FreePool(A), EFI_SUCCESS);
    ASSERT_EQ(P.Trace().Faults().size(), 1U);
    EXPECT_NE(P.Trace().Faults()[0].What.find("written past its end"), std::string::npos);
  }
  // The counterpart: using all 15 bytes and nothing more leaves no fault.
  Platform P;
  VOID *A = nullptr;
  ASSERT_EQ(P.BootServices()->AllocatePool(EfiBootServicesData, 15, &A), EFI_SUCCESS);
  std::memset(A, 0, 15);
  EXPECT_EQ(P.BootServices()->FreePool(A), EFI_SUCCESS);
  EXPECT_TRUE(P.Trace().Faults().empty());
}

// A plan of failures and its expected result. FailNumbers counts calls from 1, and the length of
// Succeeds also sets how many calls are made.
struct ExhaustionCase {
  const char *Name;
  std::vector<std::uint64_t> FailNumbers;
  bool FailAll;
  std::vector<bool> Succeeds; // per call, in order
};

class PoolExhaustion : public ::testing::TestWithParam<ExhaustionCase> {};

TEST_P(PoolExhaustion, FailsExactlyThePlannedCalls) {
  const ExhaustionCase &C = GetParam();
  Platform P;
  for (std::uint64_t N : C.FailNumbers) {
    P.FailAllocation(N);
  }
  P.FailAllAllocations(C.FailAll);
  for (std::size_t I = 0; I < C.Succeeds.size(); ++I) {
    // A non-null address that AllocatePool cannot return, so an untouched output can be told from
    // a written one.
    VOID *Sentinel = &P;
    VOID *Buffer = Sentinel;
    const EFI_STATUS Status = P.BootServices()->AllocatePool(EfiBootServicesData, 16, &Buffer);
    if (C.Succeeds[I]) {
      EXPECT_EQ(Status, EFI_SUCCESS) << "call " << I + 1;
      EXPECT_NE(Buffer, Sentinel);
    } else {
      EXPECT_EQ(Status, EFI_OUT_OF_RESOURCES) << "call " << I + 1;
      EXPECT_EQ(Buffer, Sentinel) << "a failed allocation leaves *Buffer alone";
    }
  }
  // Only successful calls leave a buffer behind, while AllocationCount includes the failed ones.
  // FirstAndThird makes 4 calls and leaves 2 buffers.
  std::size_t Expected = 0;
  for (bool S : C.Succeeds) {
    Expected += S ? 1 : 0;
  }
  EXPECT_EQ(P.OutstandingAllocations().size(), Expected);
  EXPECT_EQ(P.AllocationCount(), C.Succeeds.size());
}

INSTANTIATE_TEST_SUITE_P(
    Plans, PoolExhaustion,
    ::testing::Values(ExhaustionCase{"None", {}, false, {true, true, true}},
                      ExhaustionCase{"First", {1}, false, {false, true, true}},
                      ExhaustionCase{"Second", {2}, false, {true, false, true}},
                      ExhaustionCase{"FirstAndThird", {1, 3}, false, {false, true, false, true}},
                      ExhaustionCase{"All", {}, true, {false, false, false}}),
    [](const auto &Info) { return std::string(Info.param.Name); });

TEST(Pool, RejectsBadArguments) {
  Platform P;
  VOID *Buffer = nullptr;
  // Three kinds of bad argument: no place for the result, a memory type that may not be allocated,
  // and a type past the end of the enumeration.
  EXPECT_EQ(P.BootServices()->AllocatePool(EfiBootServicesData, 4, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(P.BootServices()->AllocatePool(EfiConventionalMemory, 4, &Buffer),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(P.BootServices()->AllocatePool(EfiMaxMemoryType, 4, &Buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Buffer, nullptr);
  EXPECT_TRUE(P.OutstandingAllocations().empty());
  const auto Allocated = P.Trace().Of<PoolAllocated>();
  ASSERT_EQ(Allocated.size(), 3U);
  // Rejected calls use up numbers too, so a plan for a later allocation has to count them.
  EXPECT_EQ(Allocated[2].Number, 3U);
}

} // namespace
