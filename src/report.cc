#include "report.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "json_writer.h"
#include "ordered_blocks.h"

namespace dovrel {

namespace {

using vantrel_pdb::TrackText;

// What comes before the first playlist, between the last playlist and the
// first track, and after the last track: the version, 1, and the line's end.
constexpr std::string_view kReportStart = "{\"playlists\":[";
constexpr std::string_view kTracksStart = "],\"tracks\":[";
constexpr std::string_view kReportEnd = "],\"version\":1}\n";
// Playlists of one block of the report: with a few hundred entries each,
// about the bytes of a block of tracks.
constexpr std::size_t kPlaylistsPerBlock = 128;

// The keys of a track record, in the report's order, each with what comes
// before it: the record's brace, or the comma after the value before.
constexpr std::string_view kAlbumKey = "{\"album\":";
constexpr std::string_view kAnalysisPathKey = ",\"analysisPath\":";
constexpr std::string_view kArtistKey = ",\"artist\":";
constexpr std::string_view kArtworkPathKey = ",\"artworkPath\":";
constexpr std::string_view kAudioPathKey = ",\"audioPath\":";
constexpr std::string_view kBitrateKey = ",\"bitrate\":";
constexpr std::string_view kBpmKey = ",\"bpm\":";
constexpr std::string_view kCommentKey = ",\"comment\":";
constexpr std::string_view kDurationKey = ",\"duration\":";
constexpr std::string_view kFileSizeKey = ",\"fileSize\":";
constexpr std::string_view kGenreKey = ",\"genre\":";
constexpr std::string_view kIdKey = ",\"id\":";
constexpr std::string_view kKeyKey = ",\"key\":";
constexpr std::string_view kRatingKey = ",\"rating\":";
constexpr std::string_view kSampleDepthKey = ",\"sampleDepth\":";
constexpr std::string_view kSampleRateKey = ",\"sampleRate\":";
constexpr std::string_view kTitleKey = ",\"title\":";
// Every key and the closing brace: the part of a record that is always there.
constexpr std::size_t kRecordFrame = kAlbumKey.size() + kAnalysisPathKey.size() + kArtistKey.size() +
                                     kArtworkPathKey.size() + kAudioPathKey.size() + kBitrateKey.size() +
                                     kBpmKey.size() + kCommentKey.size() + kDurationKey.size() +
                                     kFileSizeKey.size() + kGenreKey.size() + kIdKey.size() + kKeyKey.size() +
                                     kRatingKey.size() + kSampleDepthKey.size() + kSampleRateKey.size() +
                                     kTitleKey.size() + 1;
// The numbers of a record: seven integers and the tempo.
constexpr std::size_t kRecordNumbers = 7 * kJsonUintBound + kJsonHundredthsBound;

// The texts a record decodes from the row's own strings, through scratch
// strings that keep their capacity from one track to the next.
struct SlotTexts {
  std::string analysis_path, audio_path, comment, title;
};

// Writes the tracks of `rows` as array elements, each record in one step:
// its texts are read first, then the record is written into room for its
// longest form.
Result<void> write_track_run(const vantrel_pdb::TrackRows& rows, JsonWriter& out) {
  SlotTexts texts;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    rows.prefetch_ahead(i);
    auto track = rows.at(i);
    if (!track) return std::unexpected(Error(track.error()));
    for (auto [field, text] : {std::pair{TrackText::kAnalysisPath, &texts.analysis_path},
                               std::pair{TrackText::kAudioPath, &texts.audio_path},
                               std::pair{TrackText::kComment, &texts.comment},
                               std::pair{TrackText::kTitle, &texts.title}}) {
      text->clear();
      if (auto ok = track->append_text(field, *text); !ok) return std::unexpected(Error(ok.error()));
    }
    const std::string_view album = track->name(TrackText::kAlbum);
    const std::string_view artist = track->name(TrackText::kArtist);
    const std::string_view artwork_path = track->name(TrackText::kArtworkPath);
    const std::string_view genre = track->name(TrackText::kGenre);
    const std::string_view key = track->name(TrackText::kKey);
    const auto numbers = track->numbers();
    std::size_t bound = kRecordFrame + kRecordNumbers;
    for (std::string_view text : {std::string_view(texts.analysis_path), std::string_view(texts.audio_path),
                                  std::string_view(texts.comment), std::string_view(texts.title), album, artist,
                                  artwork_path, genre, key}) {
      bound += json_string_bound(text.size());
    }
    out.value_of_at_most(bound, [&](char* p) {
      p = put_json_string(put_raw(p, kAlbumKey), album);
      p = put_json_string(put_raw(p, kAnalysisPathKey), texts.analysis_path);
      p = put_json_string(put_raw(p, kArtistKey), artist);
      p = put_json_string(put_raw(p, kArtworkPathKey), artwork_path);
      p = put_json_string(put_raw(p, kAudioPathKey), texts.audio_path);
      p = put_json_uint(put_raw(p, kBitrateKey), numbers.bitrate);
      p = put_json_hundredths(put_raw(p, kBpmKey), numbers.tempo);  // what double_value(tempo / 100.0) writes
      p = put_json_string(put_raw(p, kCommentKey), texts.comment);
      p = put_json_uint(put_raw(p, kDurationKey), numbers.duration);
      p = put_json_uint(put_raw(p, kFileSizeKey), numbers.file_size);
      p = put_json_string(put_raw(p, kGenreKey), genre);
      p = put_json_uint(put_raw(p, kIdKey), numbers.id);
      p = put_json_string(put_raw(p, kKeyKey), key);
      p = put_json_uint(put_raw(p, kRatingKey), numbers.rating);
      p = put_json_uint(put_raw(p, kSampleDepthKey), numbers.sample_depth);
      p = put_json_uint(put_raw(p, kSampleRateKey), numbers.sample_rate);
      p = put_json_string(put_raw(p, kTitleKey), texts.title);
      *p++ = '}';
      return p;
    });
  }
  return {};
}

// Writes `playlists` as array elements.
void write_playlists(std::span<const vantrel_pdb::PlaylistInfo> playlists, JsonWriter& out) {
  for (const auto& playlist : playlists) {
    out.begin_object();
    out.key("id");
    out.uint_value(playlist.id);
    out.key("isFolder");
    out.bool_value(playlist.is_folder);
    out.key("name");
    out.string_value(playlist.name);
    out.key("parentId");
    out.uint_value(playlist.parent_id);
    out.key("tracks");
    out.begin_array();
    for (std::uint32_t track_id : playlist.tracks) out.uint_value(track_id);
    out.end_array();
    out.end_object();
  }
}

}  // namespace

Result<OutputLine> render_report(vantrel_pdb::Library& library, std::shared_ptr<const void> owner) {
  auto playlists = library.playlists();
  if (!playlists) return std::unexpected(Error(playlists.error()));
  auto rows = library.track_rows();
  if (!rows) return std::unexpected(Error(rows.error()));
  OutputLine line{std::string(kReportStart)};
  // The playlists, then the tracks, as the line is printed: blocks of
  // records, each after the first of its list starting with the comma
  // between it and the one before, so that the two threads share the
  // playlists' part too.
  line.rest = [playlists = std::move(*playlists), rows = std::move(*rows),
               owner = std::move(owner)](const OutputLine::Sink& sink) -> Result<void> {
    const std::size_t playlist_blocks = (playlists.size() + kPlaylistsPerBlock - 1) / kPlaylistsPerBlock;
    const std::size_t track_blocks = (rows.size() + kItemsPerBlock - 1) / kItemsPerBlock;
    auto rendered = render_blocks_in_order(
        playlist_blocks + track_blocks, playlists.size() + rows.size() >= kWorthASecondThread,
        [&](std::size_t b, JsonWriter& block) -> Result<void> {
          if (b < playlist_blocks) {
            const std::size_t begin = b * kPlaylistsPerBlock;
            if (begin > 0) block.raw(",");
            write_playlists(std::span(playlists).subspan(begin, std::min(kPlaylistsPerBlock, playlists.size() - begin)),
                            block);
            return {};
          }
          const std::size_t begin = (b - playlist_blocks) * kItemsPerBlock;
          block.raw(begin == 0 ? kTracksStart : ",");
          return write_track_run(rows.subrange(begin, std::min(kItemsPerBlock, rows.size() - begin)), block);
        },
        sink);
    if (!rendered) return rendered;
    if (track_blocks == 0) {
      if (auto ok = sink(kTracksStart); !ok) return ok;
    }
    return sink(kReportEnd);
  };
  return line;
}

Result<OutputLine> read(vantrel_pdb::Bytes image, std::shared_ptr<const void> owner) {
  auto library = vantrel_pdb::Library::open_borrowed(image);
  if (!library) return std::unexpected(Error(library.error()));
  // The line renders its tracks from the library, which it keeps.
  auto kept = std::make_shared<vantrel_pdb::Library>(std::move(*library));
  vantrel_pdb::Library& opened = *kept;
  struct Owners {
    std::shared_ptr<vantrel_pdb::Library> library;
    std::shared_ptr<const void> image;
  };
  return render_report(opened, std::make_shared<const Owners>(Owners{std::move(kept), std::move(owner)}));
}

}  // namespace dovrel
