#pragma once
// TOloService: the implementing class of IOloService, one object per call.
#include <memory>
#include <string>

#include "service/OloServiceInterface.h"
#include "service/OloWorker.h"

namespace fenk {

class TOloService : public IOloService {
public:
    TOloService();  // creates the worker and runs its start-up
    ~TOloService() override;

    std::string nb_olo_setolo(std::string PcsXmlBericht, const std::string& PcsDMScode) override;
    std::string nb_olo_getversie() override;

    TOloWorker& Worker() { return *worker_; }

private:
    std::unique_ptr<TOloWorker> worker_;
};

// Registers TOloService as the class of IOloService; the registry makes one per call.
void RegisterTOloService(platform::TInvokableRegistry& registry);

}  // namespace fenk
