#include "updateserver/Schema.h"

#include "updateserver/AccessControl.h"

#include <QFileInfo>
#include <QThread>

namespace updateserver {

namespace {

struct Object
{
    const char *name;
    bool sequence;
    const char *ddl;
};

// In creation order: every table after the tables it refers to.
const Object kObjects[] = {
    {"CADSIS", false,
     "CREATE TABLE CADSIS ("
     " IDSIS INTEGER NOT NULL,"
     " SISNOME VARCHAR(50) NOT NULL,"
     " CONSTRAINT PK_CADSIS PRIMARY KEY (IDSIS))"},
    {"CMDSCRIPT", false,
     "CREATE TABLE CMDSCRIPT ("
     " IDSIS INTEGER NOT NULL,"
     " CMDSEQ INTEGER NOT NULL,"
     " CMDTEXT BLOB SUB_TYPE TEXT NOT NULL,"
     " CMDDATA DATE NOT NULL,"
     " CMDHORA TIME NOT NULL,"
     " USUNOME VARCHAR(50),"
     " CONSTRAINT PK_CMDSCRIPT PRIMARY KEY (IDSIS, CMDSEQ),"
     " CONSTRAINT FK_CMDSCRIPT_CADSIS FOREIGN KEY (IDSIS) REFERENCES CADSIS (IDSIS))"},
    {"CADCLI", false,
     "CREATE TABLE CADCLI ("
     " CLICOD INTEGER NOT NULL,"
     " CLICGC VARCHAR(18),"
     " CLINOME VARCHAR(100) NOT NULL,"
     " CLIMARCA VARCHAR(100),"
     " CONSTRAINT PK_CADCLI PRIMARY KEY (CLICOD))"},
    {"UPDCLIENT", false,
     "CREATE TABLE UPDCLIENT ("
     " IDUPD INTEGER NOT NULL,"
     " IDSIS INTEGER NOT NULL,"
     " UPDLINHA INTEGER NOT NULL,"
     " UPDDATA DATE NOT NULL,"
     " UPDHORA TIME NOT NULL,"
     " CLICOD INTEGER NOT NULL,"
     " UPDSTR VARCHAR(500) NOT NULL,"
     " UPDAPELIDO VARCHAR(50) NOT NULL,"
     " UPDPATH VARCHAR(500) NOT NULL,"
     " CONSTRAINT PK_UPDCLIENT PRIMARY KEY (IDUPD),"
     " CONSTRAINT FK_UPDCLIENT_CADSIS FOREIGN KEY (IDSIS) REFERENCES CADSIS (IDSIS))"},
    {"CMDPULO", false,
     "CREATE TABLE CMDPULO ("
     " IDPULO INTEGER NOT NULL,"
     " CLICOD INTEGER NOT NULL,"
     " IDSIS INTEGER NOT NULL,"
     " CMDSEQ INTEGER NOT NULL,"
     " USUCOD INTEGER NOT NULL,"
     " PULJUSTIFICATIVA BLOB SUB_TYPE TEXT NOT NULL,"
     " PULDATA DATE NOT NULL,"
     " PULHORA TIME NOT NULL,"
     " CONSTRAINT PK_CMDPULO PRIMARY KEY (IDPULO))"},
    {"CLIENTLOG", false,
     "CREATE TABLE CLIENTLOG ("
     " IDLOG INTEGER NOT NULL,"
     " USUCOD INTEGER NOT NULL,"
     " IDUPD INTEGER NOT NULL,"
     " LOGDATAINICIO DATE NOT NULL,"
     " LOGHORAINICIO TIME NOT NULL,"
     " LOGDATAFIM DATE,"
     " LOGHORAFIM TIME,"
     " LOGPRIMEIRALINHA INTEGER,"
     " LOGULTIMALINHA INTEGER,"
     " LOGERRO BLOB SUB_TYPE TEXT,"
     " CONSTRAINT PK_CLIENTLOG PRIMARY KEY (IDLOG))"},
    {"CADSISDOWNLOAD", false,
     "CREATE TABLE CADSISDOWNLOAD ("
     " IDDOW INTEGER NOT NULL,"
     " IDSIS INTEGER NOT NULL,"
     " DOWLOCAL VARCHAR(500) NOT NULL,"
     " CONSTRAINT PK_CADSISDOWNLOAD PRIMARY KEY (IDDOW),"
     " CONSTRAINT FK_CADSISDOWNLOAD_CADSIS FOREIGN KEY (IDSIS) REFERENCES CADSIS (IDSIS))"},
    // The update run of a registration in progress, held by the server process whose holder
    // attachment (its MON$ATTACHMENT_ID) is in ATTACHMENT; at most one per registration.
    {"UPDRUN", false,
     "CREATE TABLE UPDRUN ("
     " IDUPD INTEGER NOT NULL,"
     " IDLOG INTEGER NOT NULL,"
     " ATTACHMENT BIGINT NOT NULL,"
     " LINHAINICIO INTEGER NOT NULL,"
     " INICIO TIMESTAMP NOT NULL,"
     " CONSTRAINT PK_UPDRUN PRIMARY KEY (IDUPD))"},
    // Logins that a client may resume on a new connection: only a hash of each token is kept.
    {"SESSAOCLIENTE", false,
     "CREATE TABLE SESSAOCLIENTE ("
     " HASH VARCHAR(64) NOT NULL,"
     " USUCOD INTEGER NOT NULL,"
     " DEVETROCAR CHAR(1) NOT NULL,"
     " EXPIRA TIMESTAMP NOT NULL,"
     " CONSTRAINT PK_SESSAOCLIENTE PRIMARY KEY (HASH))"},
    {"GEN_CHAVE", true, "CREATE SEQUENCE GEN_CHAVE"},
    {"GEN_CMDPULO", true, "CREATE SEQUENCE GEN_CMDPULO"},
    {"GEN_CLIENTLOG", true, "CREATE SEQUENCE GEN_CLIENTLOG"},
    {"GEN_CADSISDOWNLOAD", true, "CREATE SEQUENCE GEN_CADSISDOWNLOAD"},
};

// Indexes for what the status pages filter and sort on (the runs of one registration, its last
// run and its history, runs by day, runs still open, the skips of a customer's system) and for
// what every update run reads. Storages created before them get them at the next start.
struct Index
{
    const char *name;
    const char *ddl;
};

const Index kIndexes[] = {
    // Descending, so a registration's last run is the first entry read.
    {"IX_CLIENTLOG_IDUPD",
     "CREATE DESCENDING INDEX IX_CLIENTLOG_IDUPD ON CLIENTLOG (IDUPD, IDLOG)"},
    {"IX_CLIENTLOG_INICIO", "CREATE INDEX IX_CLIENTLOG_INICIO ON CLIENTLOG (LOGDATAINICIO)"},
    {"IX_CLIENTLOG_FIM", "CREATE INDEX IX_CLIENTLOG_FIM ON CLIENTLOG (LOGDATAFIM)"},
    {"IX_CMDPULO_CLISIS", "CREATE INDEX IX_CMDPULO_CLISIS ON CMDPULO (CLICOD, IDSIS, CMDSEQ)"},
    // A system's last line (GetUltimaLinha, ExecutouLinha) is the first entry read.
    {"IX_CMDSCRIPT_DESC", "CREATE DESCENDING INDEX IX_CMDSCRIPT_DESC ON CMDSCRIPT (IDSIS, CMDSEQ)"},
    // A customer's registrations (the client's grid).
    {"IX_UPDCLIENT_CLICOD", "CREATE INDEX IX_UPDCLIENT_CLICOD ON UPDCLIENT (CLICOD)"},
    // The run of a log, when the run ends or is released.
    {"IX_UPDRUN_IDLOG", "CREATE INDEX IX_UPDRUN_IDLOG ON UPDRUN (IDLOG)"},
};

bool exists(fb::Attachment &db, fb::Transaction &tr, const Object &o)
{
    const QString sql =
        o.sequence ? QStringLiteral("SELECT 1 FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = ?")
                   : QStringLiteral("SELECT 1 FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = ?");
    return !fb::selectAll(db, tr, sql, {QString::fromLatin1(o.name)}).isEmpty();
}

} // namespace

void ensureSchema(fb::Attachment &db)
{
    for (const Object &o : kObjects) {
        fb::Transaction tr = db.startTransaction();
        if (!exists(db, tr, o))
            db.execute(tr, QString::fromLatin1(o.ddl));
        tr.commit();
    }
    for (const Index &ix : kIndexes) {
        fb::Transaction tr = db.startTransaction();
        if (fb::selectAll(db, tr,
                          QStringLiteral("SELECT 1 FROM RDB$INDICES WHERE RDB$INDEX_NAME = ?"),
                          {QString::fromLatin1(ix.name)})
                .isEmpty())
            db.execute(tr, QString::fromLatin1(ix.ddl));
        tr.commit();
    }
}

fb::Attachment attachStorage(const ServerConfig &config)
{
    return fb::Attachment::attach(config.connectionSettings());
}

fb::Attachment openStorage(const ServerConfig &config)
{
    const fb::ConnectionSettings cs = config.connectionSettings();
    fb::Attachment db;
    if (!config.storageIsRemote() && !QFileInfo::exists(cs.database)) {
        db = fb::Attachment::create(cs);
    } else {
        try {
            db = fb::Attachment::attach(cs);
        } catch (const fb::Error &attachError) {
            if (!config.storageIsRemote())
                throw;
            // A database on a Firebird server that does not exist yet is created there; when
            // that fails too, the reason to report is why it could not be attached.
            try {
                db = fb::Attachment::create(cs);
            } catch (const fb::Error &) {
                throw attachError;
            }
        }
    }
    // Several server processes may share one storage and start at the same moment: the one
    // that loses a race to create an object or grant finds the work done when it checks again.
    constexpr int kAttempts = 10;
    for (int attempt = 1;; ++attempt) {
        try {
            ensureSchema(db);
            // Storages made before the provider users existed get them, and their grants, here.
            applyProviderGrants(db, config, true);
            return db;
        } catch (const fb::Error &) {
            if (attempt == kAttempts)
                throw;
            QThread::msleep(static_cast<unsigned long>(50 * attempt));
        }
    }
}

} // namespace updateserver
