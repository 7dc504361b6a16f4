#pragma once
// The send queues of packages: names, the folders under the data folder, and the routines
// the main window runs at start (RequeuePendingZdocs) and at close (GetPendingZdocCount).
//
// A queued package is named "<priority>+<yymmddhhnnsszzz>+<server address>+<port>+<DocId>"
// + ".zdoctosend"; while it is being sent its extension is ".zdoc". A file belongs to a
// server only when its name splits exactly so and its address and port are the server's:
// "10.0.0.1" never takes the files of "110.0.0.1", nor port 80 those of 8080.
#include <QString>
#include <QStringList>

inline constexpr QLatin1String kZdocToSendExtension(".zdoctosend");
inline constexpr QLatin1String kZdocSendingExtension(".zdoc");

struct TZdocQueueName {
  qint32 Priority = 0;
  QString Stamp;  // 15 digits
  QString Host;
  qint32 Port = 0;
  QString DocId;
};

// Splits a queue file's name (folder allowed) with the given extension (compared without
// case); false when it is not a queue name.
bool ParseZdocQueueName(const QString& fileName, TZdocQueueName& name,
                        QLatin1String extension = kZdocToSendExtension);
// True when the name is a ".zdoctosend" queue name of that server.
bool ZdocQueueNameMatches(const QString& fileName, const QString& host, int port);
// Full paths of the server's ".zdoctosend" files in folder (not recursive), in text order
// without case: priority digits first, then time.
QStringList ListQueuedZdocs(const QString& folder, const QString& host, int port);

// The folders under a data folder (ending with "/"): queues end with "/", error folders not.
QString GedQueueFolder(const QString& dataFolder);
QString CollectQueueFolder(const QString& dataFolder);
QString GedErrorFolder(const QString& dataFolder);
QString CollectErrorFolder(const QString& dataFolder);

// At start: in both queues every ".zdoc" (an interrupted send) gets its ".zdoctosend" name
// back, then every ".zdoctosend" of an error folder moves into its queue. A file that
// cannot be renamed stays where it is for the next start; nothing raises.
void RequeuePendingZdocs(const QString& dataFolder);
// Queued files of the document server in its queue plus those of the collect server in
// its queue; 0 on failure.
int GetPendingZdocCount(const QString& dataFolder, const QString& gedHost, int gedPort,
                        const QString& collectHost, int collectPort);
