/*
 * Looks up the post services table on a handle and the image that installed it, so that Call can
 * run the table's functions under that image.
 */
#include "sim/drivers/PostServicesClient.h"

#include "sim/services/ProtocolDatabase.h"
#include "sim/Text.h"

namespace sim {

PostServicesClient PostServicesClient::Find(Machine &M, EFI_HANDLE Handle) {
  ProtocolDatabase &Protocols = M.Protocols();
  if (Handle == nullptr) {
    std::vector<EFI_HANDLE> Handles = Protocols.HandlesWith(gPostServicesInterfaceGuid);
    if (Handles.empty()) {
      return {};
    }
    Handle = Handles.front();
  }
  PostServicesClient Client;
  Client.Table = static_cast<POST_SERVICES_TABLE *>(Protocols.Find(Handle, gPostServicesInterfaceGuid));
  // The loop does not stop at a match, so the last matching record decides Image.
  for (const ProtocolDatabase::InstallRecord &R : Protocols.ImageInstalls()) {
    if (R.Handle == Handle && SameGuid(R.Protocol, gPostServicesInterfaceGuid)) {
      Client.Image = R.Image;
    }
  }
  return Client;
}

}  // namespace sim
