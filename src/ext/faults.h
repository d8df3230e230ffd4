// faults.h: the core's faults handed to a build's caller as SynoDictFault
// records.
#ifndef SYNODICT_EXT_FAULTS_H_
#define SYNODICT_EXT_FAULTS_H_

#include <cstdint>

#include "dict/builder.h"
#include "scan/fault.h"
#include "synodict_ext.h"

namespace synodict {

SynoDictFault publicFault(const Fault& fault);

// Stores into the caller's records of a build report (none when null).
class ReportFaults final : public FaultSink {
 public:
  ReportFaults(SynoDictFault* faults, std::uint32_t capacity) : faults(faults) {
    this->capacity = faults != nullptr ? capacity : 0;
  }
  void store(std::uint32_t index, const Fault& fault) override {
    faults[index] = publicFault(fault);
  }

 private:
  SynoDictFault* faults;
};

}  // namespace synodict

#endif  // SYNODICT_EXT_FAULTS_H_
