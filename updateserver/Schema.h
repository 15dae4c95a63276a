#pragma once

#include "platform/firebird/Firebird.h"
#include "updateserver/ServerConfig.h"

namespace updateserver {

// The Update Server's own tables:
//   CADSIS          systems (IDSIS, SISNOME)
//   CMDSCRIPT       script lines (IDSIS, CMDSEQ, CMDTEXT, CMDDATA, CMDHORA, USUNOME)
//   CADCLI          customers (CLICOD, CLICGC, CLINOME, CLIMARCA)
//   UPDCLIENT       registrations (IDUPD, IDSIS, UPDLINHA, UPDDATA, UPDHORA, CLICOD, UPDSTR,
//                   UPDAPELIDO, UPDPATH)
//   CMDPULO         skipped lines, with justification, user, date and time
//   CLIENTLOG       run logs
//   CADSISDOWNLOAD  files of a system (DOWLOCAL)
// and the sequences that hand out their keys (GEN_CHAVE serves RetornaID).

// Creates every missing table, sequence and index; existing ones are left as they are.
void ensureSchema(fb::Attachment &db);

// Attaches to the storage, creating the database (UTF8) when a local file does not exist yet,
// and makes sure its schema is complete.
fb::Attachment openStorage(const ServerConfig &config);

// Attaches to an existing storage (no creation, no schema check).
fb::Attachment attachStorage(const ServerConfig &config);

} // namespace updateserver
