#pragma once
// What the manager knows of a data source: the standard's entry for triplets addressed to
// it, and the providers that list sources and make them when an application opens one.
#include "platform/twain/TwainProtocol.h"

#include <memory>
#include <vector>

// The part of the manager a source reaches: posting messages to an application's queue.
class TwainSourceHost {
public:
  virtual ~TwainSourceHost() = default;
  // Queues message (MSG_XFERREADY, MSG_CLOSEDSREQ, MSG_CLOSEDSOK) from source sourceId for
  // the application session appId.
  virtual void PostEvent(TW_UINT32 appId, TW_UINT32 sourceId, TW_UINT16 message) = 0;
};

class TwainDataSource {
public:
  virtual ~TwainDataSource() = default;
  // One triplet from the application origin. The manager sends MSG_OPENDS first (the data
  // is the source's identity with its Id) and MSG_CLOSEDS last.
  virtual TW_UINT16 DS_Entry(pTW_IDENTITY origin, TW_UINT32 dg, TW_UINT16 dat, TW_UINT16 msg,
                             TW_MEMREF data) = 0;
};

class TwainSourceProvider {
public:
  virtual ~TwainSourceProvider() = default;
  // The sources this provider offers, in order (Id 0; the manager assigns Ids at opening).
  virtual std::vector<TW_IDENTITY> Identities() = 0;
  // A new source for entry index of Identities(); null when it cannot be made.
  virtual std::unique_ptr<TwainDataSource> Create(int index, const TW_IDENTITY& identity,
                                                  TwainSourceHost& host) = 0;
};
