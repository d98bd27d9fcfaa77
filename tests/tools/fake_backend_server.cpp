// A stand-in for the dictation backend on 127.0.0.1, for trying Velmora without one and for the
// end-to-end test. It answers every transcription with one fixed Cyrillic transcript and every
// summary with one fixed three-section note, accepts any sign-in, and appends one JSON line per
// request it receives to the journal file, if one is given. With --keep-uploads it also keeps
// each uploaded recording there as upload-N (N from 1), named in the journal line as "kept".
// With --profile-file it answers the profile with that file's content as it stands, for
// answers of types the program does not expect.
//
//   velmora_fake_backend [--port N] [--journal FILE] [--keep-uploads DIR] [--fail-transcribe]
//                        [--transcribe-delay-ms N] [--profile-file FILE]
//
// With --port 0 (the default is 8000) it picks a free port; it prints "listening on PORT" once
// it accepts connections.

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

constexpr const char* kTranscript =
    "Пацијент се жали на главобољу  већ два дана. 🤕";

nlohmann::json summary() {
    return {{"anamneza", "Главобоља два дана, без мучнине."},
            {"klinickiNalaz", "Притисак 120/80, неуролошки уредан."},
            {"predlogTerapije", ""}};
}

httplib::Server* running_server = nullptr;

void stop_on_signal(int) {
    if (running_server != nullptr) {
        running_server->stop();
    }
}

}  // namespace

int main(int argc, char** argv) {
    int port = 8000;
    std::string journal_path;
    std::string uploads_folder;
    bool fail_transcribe = false;
    int transcribe_delay_ms = 0;
    std::string profile_path;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--port" && i + 1 < argc) {
            port = std::stoi(argv[++i]);
        } else if (argument == "--journal" && i + 1 < argc) {
            journal_path = argv[++i];
        } else if (argument == "--keep-uploads" && i + 1 < argc) {
            uploads_folder = argv[++i];
        } else if (argument == "--transcribe-delay-ms" && i + 1 < argc) {
            transcribe_delay_ms = std::stoi(argv[++i]);
        } else if (argument == "--profile-file" && i + 1 < argc) {
            profile_path = argv[++i];
        } else if (argument == "--fail-transcribe") {
            fail_transcribe = true;
        } else {
            std::cerr
                << "usage: velmora_fake_backend [--port N] [--journal FILE] [--keep-uploads DIR] "
                   "[--fail-transcribe] [--transcribe-delay-ms N] [--profile-file FILE]\n";
            return 2;
        }
    }

    std::mutex journal_lock;
    // `details` is an object of extra members for the line; a bare `{}` would be null, which
    // update() refuses by throwing, and the route would answer 500.
    auto record = [&](const httplib::Request& request,
                      const nlohmann::json& details = nlohmann::json::object()) {
        if (journal_path.empty()) {
            return;
        }
        nlohmann::json line = {{"method", request.method}, {"path", request.path}};
        line.update(details);
        std::lock_guard guard(journal_lock);
        std::ofstream(journal_path, std::ios::app) << line.dump() << '\n';
    };

    // Each kept recording is written whole before its journal line names it.
    std::mutex uploads_lock;
    int uploads = 0;
    auto upload_path = [&]() -> std::string {
        std::lock_guard guard(uploads_lock);
        return uploads_folder + "/upload-" + std::to_string(++uploads);
    };

    httplib::Server server;
    server.set_payload_max_length(64 * 1024 * 1024);
    // The recording is read as it streams in, never held whole: holding it and a copy of it
    // made this server's memory (fresh pages from the kernel or reused ones) the larger and the
    // most uneven part of an upload's time, whichever client sent it.
    server.Post("/api/transcribe", [&](const httplib::Request& request, httplib::Response& response,
                                       const httplib::ContentReader& read_content) {
        std::size_t audio_bytes = 0;
        std::string file_name;
        std::string content_type;
        std::string kept;
        std::ofstream keeping;
        bool in_audio = false;
        bool audio_seen = false;
        if (request.is_multipart_form_data()) {
            read_content(
                [&](const httplib::MultipartFormData& part) {
                    // The first part named "audio" is the recording, as a server taking the
                    // form's first file of that name reads it.
                    in_audio = part.name == "audio" && !audio_seen;
                    if (in_audio) {
                        audio_seen = true;
                        file_name = part.filename;
                        content_type = part.content_type;
                        if (!uploads_folder.empty()) {
                            kept = upload_path();
                            keeping.open(kept, std::ios::binary);
                        }
                    }
                    return true;
                },
                [&](const char* data, std::size_t length) {
                    if (in_audio) {
                        audio_bytes += length;
                        keeping.write(data, static_cast<std::streamsize>(length));
                    }
                    return true;
                });
        } else {
            read_content([](const char*, std::size_t) { return true; });
        }
        keeping.close();
        nlohmann::json details = {{"audio_bytes", audio_bytes},
                                  {"file_name", file_name},
                                  {"content_type", content_type},
                                  {"authorization", request.get_header_value("Authorization")}};
        if (!kept.empty()) {
            details["kept"] = kept;
        }
        record(request, details);
        // Lets a watcher see the processing state of the program.
        std::this_thread::sleep_for(std::chrono::milliseconds(transcribe_delay_ms));
        if (fail_transcribe) {
            response.status = 500;
            response.set_content(R"({"detail":"transcription failed"})", "application/json");
            return;
        }
        response.set_content(nlohmann::json{{"text", kTranscript}}.dump(), "application/json");
    });
    server.Post("/api/summarize", [&](const httplib::Request& request,
                                      httplib::Response& response) {
        const auto body = nlohmann::json::parse(request.body, nullptr, false);
        const bool has_text = body.is_object() && body.contains("text") && body["text"].is_string();
        record(request, {{"text", has_text ? body["text"] : ""}});
        response.set_content(summary().dump(), "application/json");
    });
    server.Post("/api/auth/signin", [&](const httplib::Request& request,
                                        httplib::Response& response) {
        record(request);
        response.set_content(
            R"({"access_token":"fake-access","refresh_token":"fake-refresh","user":{"id":"u-1","email":"lekar@example.org"}})",
            "application/json");
    });
    server.Post(
        "/api/auth/signup", [&](const httplib::Request& request, httplib::Response& response) {
            record(request);
            response.set_content(R"({"message":"User created successfully"})", "application/json");
        });
    server.Post("/api/auth/signout",
                [&](const httplib::Request& request, httplib::Response& response) {
                    record(request);
                    response.set_content("{}", "application/json");
                });
    server.Get("/api/user/profile",
               [&](const httplib::Request& request, httplib::Response& response) {
                   record(request);
                   if (!profile_path.empty()) {
                       std::ifstream file(profile_path, std::ios::binary);
                       response.set_content(std::string(std::istreambuf_iterator<char>(file), {}),
                                            "application/json");
                       return;
                   }
                   const nlohmann::json reply = {{"profile",
                                                  {{"id", "u-1"},
                                                   {"email", "lekar@example.org"},
                                                   {"first_name", "Ana"},
                                                   {"last_name", "Petrović"}}},
                                                 {"usage_stats",
                                                  {{"total_recording_minutes", 12.5},
                                                   {"total_time_saved_minutes", 40},
                                                   {"total_transcriptions", 7},
                                                   {"total_summarizations", 3}}}};
                   response.set_content(reply.dump(), "application/json");
               });

    running_server = &server;
    std::signal(SIGTERM, stop_on_signal);
    std::signal(SIGINT, stop_on_signal);
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound < 0) {
        std::cerr << "velmora_fake_backend: cannot listen on 127.0.0.1:" << port << '\n';
        return 1;
    }
    std::printf("listening on %d\n", bound);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
