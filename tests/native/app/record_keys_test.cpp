// Every record that crosses the bridge or goes to the service, written from a sample value: the exact JSON
// text, keys in their order. The page, the service and stored files read these keys by name and some by
// position, so a key that moves, is renamed or changes its case is a fault. A new record is a new row.

#include "agent/access.h"
#include "agent/job.h"
#include "agent/result_items.h"
#include "archive/operations.h"
#include "base/chosen_files.h"
#include "base/json_text.h"
#include "clipsync/records.h"
#include "db/catalog.h"
#include "db/query.h"
#include "net/dns.h"
#include "net/http_probe.h"
#include "net/tcp_ping.h"
#include "redisdb/keys.h"
#include "sftp/session.h"
#include "session/config.h"
#include "session/state.h"
#include "ssh/terminal.h"
#include "sync/blocks.h"
#include "sync/status_events.h"
#include "sysdeps/check.h"
#include "upload/send.h"
#include "voice/audio_engine.h"
#include "voice/paced_host.h"
#include "voice/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel {
namespace {

struct Row {
  const char* record;
  json written;
  const char* text;
};

session::SyncConfig sample_config() {
  session::SyncConfig c;
  c.device_id = 7;
  c.device_key = "secret";
  c.slug = "laptop";
  c.name = "Dizüstü";
  c.roots = {{"/home/a/Belgeler", "Belgeler", "dir", "rw", true}};
  c.mirrors = {{3, "Resimler", false}};
  c.last_seq = 42;
  c.clip_auto_send = true;
  c.clip_auto_receive_from = {3, 4};
  c.clip_max_mb = 80;
  c.clip_send_text = true;
  c.clip_send_file = true;
  c.share_mirrors = {{5, "ayse", 9, "ayse-pc", "Ortak", "dir", "ro", true}};
  return c;
}

agent::AgentJob sample_job() {
  agent::AgentJob job;
  job.job_id = "j1";
  job.kind = "db_query";
  job.connection_name = "Ofis";
  return job;
}

// A host with one microphone and one speaker, and no default speaker.
json sample_devices() {
  voice::PacedHost host({{"Mikrofon", voice::Direction::Capture}, {"Hoparlör", voice::Direction::Playback}}, "Mikrofon",
                        std::nullopt);
  return voice::list_devices(host);
}

// A value as the page reads it: a member already written as JSON text (json_text) in its place.
json as_written(const json& value) {
  std::string text;
  append_json_value(text, value);
  return json::parse(text);
}

std::vector<Row> rows() {
  using namespace std::string_literals;
  return {
      {"SysDeps", sysdeps::to_json({false, {"libgstlibav.so"}, "debian", "sudo sh -c 'apt-get install -y gst'", true}),
       R"({"ok":false,"missing":["libgstlibav.so"],"distro":"debian","install_cmd":"sudo sh -c 'apt-get install -y gst'","can_install":true})"},
      {"PingResult", net::to_json(net::PingResult{"h", 443, 3, 2, {1.5, 2.25}, 1.88, 1.5, 2.25}),
       R"({"host":"h","port":443,"sent":3,"received":2,"timesMs":[1.5,2.25],"avgMs":1.88,"minMs":1.5,"maxMs":2.25})"},
      {"HttpResult",
       net::to_json(net::HttpResult{true, 200, "OK", {{"content-type", "text/html"}}, 12, "https://x/", "127.0.0.1"}),
       R"({"ok":true,"status":200,"statusText":"OK","headers":[["content-type","text/html"]],"elapsedMs":12,"finalUrl":"https://x/","serverIp":"127.0.0.1"})"},
      {"DnsRecord", net::to_json(std::vector<net::DnsRecord>{{"A", "1.2.3.4"}}), R"([{"type":"A","value":"1.2.3.4"}])"},
      {"VoiceStateEv", voice::state_event(voice::RoomWatch::Value{"oda", 2, 8}),
       R"({"connected":true,"in_room":true,"room_id":"oda","user_count":2,"max_users":8})"},
      {"VoiceStateEv (all off)", voice::all_off_event(),
       R"({"connected":false,"in_room":false,"room_id":null,"user_count":0,"max_users":0})"},
      {"SpeakingEv", voice::to_json(voice::SpeakingEv{"u1", true}), R"({"user_id":"u1","speaking":true})"},
      {"LevelEv", voice::to_json(voice::LevelEv{0.25f}), R"({"mic":0.25})"},
      {"RttEv", voice::to_json(voice::RttEv{12.5}), R"({"ms":12.5})"},
      {"ErrorEv", voice::to_json(voice::ErrorEv{"Oda dolu"}), R"({"message":"Oda dolu"})"},
      {"Devices", sample_devices(),
       R"({"inputs":["Mikrofon"],"outputs":["Hoparlör"],"default_input":"Mikrofon","default_output":null})"},
      {"JobEvent", agent::job_event(sample_job(), agent::kRunning, "Asistan: Ofis'da sorgu çalıştırıyor", std::nullopt),
       R"({"jobId":"j1","kind":"db_query","connectionName":"Ofis","status":"running","label":"Asistan: Ofis'da sorgu çalıştırıyor","error":null})"},
      {"AgentIdentity", agent::to_json(agent::AgentIdentity{7, "anahtar"}), R"({"deviceId":7,"deviceKey":"anahtar"})"},
      {"sftp_list item", agent::to_json(agent::ListedEntry{"a.txt", false, 3, 1'700'000'000}),
       R"({"name":"a.txt","isDir":false,"size":3,"modified":1700000000})"},
      {"sftp_list item without a time", agent::to_json(agent::ListedEntry{"d", true, 0, std::nullopt}),
       R"({"name":"d","isDir":true,"size":0,"modified":null})"},
      {"db_tables item", agent::to_json(agent::ListedTable{"public", "t"}),
       R"({"schema":"public","name":"t","type":"table"})"},
      {"db_columns item", agent::to_json(agent::ListedColumn{"id", "integer", false, "0"}),
       R"({"name":"id","type":"integer","nullable":false,"default":"0"})"},
      {"ssh_exec result", agent::to_json(agent::ExecResult{3, "merhaba", "hata\n"}),
       R"({"exitCode":3,"stdout":"merhaba","stderr":"hata\n"})"},
      {"ArchiveEntry", archive::to_json(archive::ArchiveEntry{"a/b.txt", 5, false}),
       R"({"name":"a/b.txt","size":5,"isDir":false})"},
      {"ClipSettings", clipsync::settings_json(sample_config()),
       R"({"autoSend":true,"autoReceiveFrom":[3,4],"maxMb":50,"sendText":true,"sendImage":false,"sendFile":true})"},
      {"ClipSkipped", clipsync::to_json(clipsync::ClipSkipped{"image", 9, 20, "a.png"}),
       R"({"kind":"image","size":9,"limitMb":20,"name":"a.png"})"},
      {"TableInfo", db::to_json(db::TableInfo{"public", "kisiler"}), R"({"schema":"public","name":"kisiler"})"},
      {"ColumnInfo", db::to_json(db::ColumnInfo{"id", "integer", false, "'a'::text", true}),
       R"({"name":"id","data_type":"integer","nullable":false,"default":"'a'::text","is_pk":true})"},
      {"ColumnInfo without a default", db::to_json(db::ColumnInfo{"ad", "text", true, std::nullopt, false}),
       R"({"name":"ad","data_type":"text","nullable":true,"default":null,"is_pk":false})"},
      {"QueryResult (a page of rows)",
       db::to_json(db::QueryResult{{"id", "ad"}, {json::parse(R"({"id":1,"ad":"a"})")}, std::nullopt, 10}),
       R"({"columns":["id","ad"],"rows":[{"id":1,"ad":"a"}],"affected":null,"total":10})"},
      {"QueryResult (rows affected)", db::to_json(db::QueryResult{{}, {}, 3, std::nullopt}),
       R"({"columns":[],"rows":[],"affected":3,"total":null})"},
      {"FileEntry", sftp::to_json(sftp::FileEntry{"a.txt", "a.txt", false, 3, 1'700'000'000, 0644, true}),
       R"({"name":"a.txt","is_dir":false,"size":3,"mtime":1700000000,"permissions":420})"},
      {"FileEntry with a name that is not UTF-8",
       sftp::to_json(sftp::FileEntry{"\xEF\xBF\xBD.txt", "\xFF.txt", true, 0, 0, 0755, false}),
       "{\"name\":\"\xEF\xBF\xBD.txt\",\"nameRaw\":\"ff2e747874\",\"is_dir\":true,\"size\":0,\"mtime\":0,"
       "\"permissions\":493}"},
      {"Redis key list", redisdb::key_entries({"a:1", "\xFF"}),
       "[\"a:1\",{\"key\":\"\xEF\xBF\xBD\",\"keyRaw\":\"ff\"}]"},
      {"KeyValue", redisdb::to_json(redisdb::KeyValue{"hash", -1, json::parse(R"({"f":"v"})")}),
       R"({"keyType":"hash","ttl":-1,"value":{"f":"v"}})"},
      {"UploadResponse", upload::to_json(upload::UploadResponse{201, "{}"}), R"({"status":201,"body":"{}"})"},
      {"Progress", upload::to_json(upload::Progress{"u1", 1048576, 4194304}),
       R"({"id":"u1","sent":1048576,"total":4194304})"},
      {"ChosenFile", to_json(ChosenFile{"h1", "/home/a/x.bin", "x.bin", 10, 1'700'000'000'123'456'789, 1, 2}),
       R"({"handle":"h1","name":"x.bin","size":10,"modified":1700000000123})"},
      {"Status",
       session::to_json(
           session::Status{"syncing", 2, session::Transfer{"a.txt", 0.5f, "up"}, std::nullopt, "Bağlantı yok", 11}),
       R"({"state":"syncing","queued":2,"transferring":{"name":"a.txt","progress":0.5,"dir":"up"},"lastSyncAt":null,"error":"Bağlantı yok","lastSeq":11})"},
      {"ConflictInfo", session::to_json(session::ConflictInfo{1, "a.txt", 2, 3, 4, "2024-01-01T00:00:00Z", 99}),
       R"({"nodeId":1,"path":"a.txt","deviceId":2,"versionId":3,"headVersionId":4,"at":"2024-01-01T00:00:00Z"})"},
      {"Change (an edit, moved)",
       sync::to_json(sync::Change{"B/a.txt", "file", "A/a.txt", 5, "h", std::vector<std::string>{"b1", "b2"},
                                  "2024-01-01T00:00:00Z", 3, std::nullopt}),
       R"({"path":"B/a.txt","kind":"file","movedFrom":"A/a.txt","size":5,"hash":"h","blocks":["b1","b2"],"mtime":"2024-01-01T00:00:00Z","baseVersionId":3})"},
      {"Change (a deletion)",
       sync::to_json(sync::Change{"A/a.txt", "file", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, 3, true}),
       R"({"path":"A/a.txt","kind":"file","baseVersionId":3,"delete":true})"},
      {"CommitRequest (this device's own namespace)",
       sync::to_json(sync::CommitRequest{std::nullopt,
                                         {sync::Change{"A/a.txt", "file", std::nullopt, std::nullopt, std::nullopt,
                                                       std::nullopt, std::nullopt, 3, true}}}),
       R"({"targetDeviceId":null,"changes":[{"path":"A/a.txt","kind":"file","baseVersionId":3,"delete":true}]})"},
      {"CommitRequest (another device's namespace)", sync::to_json(sync::CommitRequest{9, {}}),
       R"({"targetDeviceId":9,"changes":[]})"},
      {"sync:error", sync::to_json(sync::ErrorEvent{"Sunucuya ulaşılamıyor"}),
       R"({"message":"Sunucuya ulaşılamıyor"})"},
      {"OutputPayload", as_written(ssh::to_json(ssh::OutputPayload{"s1", {std::string_view("\0y\r\xff", 4)}})),
       R"({"session_id":"s1","data":[0,121,13,255]})"},
      {"SyncConfig (as the page sees it)", session::masked_json(sample_config()),
       R"({"deviceId":7,"deviceKey":"***","slug":"laptop","name":"Dizüstü",)"
       R"("roots":[{"localPath":"/home/a/Belgeler","relPath":"Belgeler","kind":"dir","mode":"rw","enabled":true}],)"
       R"("mirrors":[{"sourceDeviceId":3,"sourcePath":"Resimler","enabled":false}],"mirrorRoot":null,"lastSeq":42,)"
       R"("paused":false,"clipAutoSend":true,"clipAutoReceive":false,"clipAutoReceiveFrom":[3,4],"clipMaxMb":80,)"
       R"("clipSendText":true,"clipSendImage":false,"clipSendFile":true,)"
       R"("shareMirrors":[{"shareId":5,"ownerUsername":"ayse","deviceId":9,"deviceSlug":"ayse-pc","path":"Ortak",)"
       R"("kind":"dir","mode":"ro","enabled":true}]})"},
  };
}

TEST(RecordKeys, EachRecordWritesItsKeysInTheirOrder) {
  for (const auto& row : rows()) EXPECT_EQ(row.written.dump(), row.text) << row.record;
}

}  // namespace
}  // namespace ostrel
