/*
 * Couples libjpeg to the program's own streams and bitmaps, coding a bitmap to JPEG and decoding
 * single blocks, and walks marker segments without libjpeg. The public functions own the buffers,
 * the libjpeg struct and the error manager, then call inner functions that do the setjmp and hold
 * only plain values, because a longjmp runs no destructors. When coding, bytes leave through
 * Destination, and a short write becomes an abort on the progress record. Decoding takes two steps
 * on one live cinfo: readHeader checks the frame, JpegDecodeBlock sizes the output from it, and
 * decodeRows fills that.
 */
#include "acquisition/tiff/TiffJpeg.h"

#include "acquisition/tiff/TiffColor.h"
#include "foundation/Exception.h"
#include "platform/imaging/ByteStream.h"
#include "platform/imaging/ProgressRecord.h"
#include "platform/imaging/TIEBitmap.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace {

// pub must stay the first member: libjpeg hands back a jpeg_error_mgr pointer, and onErrorExit
// casts it to the whole struct.
struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg's default ends the process: jump back to the coding frame instead.
void onErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  // libjpeg does not expect error_exit to return, so control goes to the latest setjmp on this
  // jump buffer, which then sees 1. The frame that called setjmp must still be active.
  longjmp(err->jump, 1);
}
void onOutputMessage(j_common_ptr) {}  // warnings are ignored

constexpr size_t kBufferSize = 65536;

// As with ErrorManager, pub comes first for the cast from cinfo->dest. The other pointers are
// borrowed from JpegEncodeBitmap, which outlives the coder.
struct Destination {
  jpeg_destination_mgr pub;
  ByteStream* stream;
  ProgressRecord* progress;
  JOCTET* buffer;
};

void initDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferSize;
}

// libjpeg calls this when the buffer is full and expects all of it to be written, whatever
// free_in_buffer says. TRUE is returned even after a short write, since FALSE would mean
// suspension; the row loop in compress picks up the abort instead.
boolean emptyOutputBuffer(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  if (d->stream->Write(d->buffer, kBufferSize) != int64_t(kBufferSize)) d->progress->Abort();
  d->pub.next_output_byte = d->buffer;
  d->pub.free_in_buffer = kBufferSize;
  return TRUE;
}

// Runs from jpeg_finish_compress and writes the partly filled buffer: with 65000 bytes still free,
// n is 536. A short write here shows only in the progress record, as compress still returns true.
void termDestination(j_compress_ptr cinfo) {
  auto* d = reinterpret_cast<Destination*>(cinfo->dest);
  const int64_t n = int64_t(kBufferSize - d->pub.free_in_buffer);
  if (n > 0 && d->stream->Write(d->buffer, n) != n) d->progress->Abort();
}

struct Job {
  const TIEBitmap* bitmap;
  int quality;
  int colorKind;
  ProgressRecord* progress;
  Destination* dest;
  JOCTET* cmykRow;  // one row of CMYK samples (CMYK kind only)
};

// The frame that libjpeg may jump back to: it holds no object with a destructor.
bool compress(jpeg_compress_struct* cinfo, ErrorManager* err, const Job* job) {
  // The direct call yields 0 and goes on; an error in a later libjpeg call comes back here with 1.
  // err->message is already filled by then, and the caller turns it into an exception.
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(cinfo);
    return false;
  }
  jpeg_create_compress(cinfo);
  cinfo->dest = &job->dest->pub;
  const TIEBitmap& bmp = *job->bitmap;
  cinfo->image_width = JDIMENSION(bmp.Width());
  cinfo->image_height = JDIMENSION(bmp.Height());
  const bool greyInput = bmp.PixelFormat() == ie8g;
  if (greyInput) {
    cinfo->in_color_space = JCS_GRAYSCALE;
    cinfo->input_components = 1;
  } else if (job->colorKind == 3) {
    cinfo->in_color_space = JCS_CMYK;
    cinfo->input_components = 4;
  } else {
    cinfo->in_color_space = JCS_EXT_BGR;
    cinfo->input_components = 3;
  }
  // The defaults derive from in_color_space, so the input format must be set before this call and
  // every override after it. Grey input already gets a grey JPEG here, which is why kinds 0 and 2
  // leave it alone.
  jpeg_set_defaults(cinfo);
  switch (job->colorKind) {
    case 1: jpeg_set_colorspace(cinfo, JCS_GRAYSCALE); break;
    case 2:
      if (!greyInput) {
        jpeg_set_colorspace(cinfo, JCS_YCbCr);
        // Chroma is halved both ways: each 16 x 16 pixel unit carries four luma blocks and one
        // block for each chroma component.
        cinfo->comp_info[0].h_samp_factor = 2;
        cinfo->comp_info[0].v_samp_factor = 2;
        for (int c = 1; c < 3; ++c)
          cinfo->comp_info[c].h_samp_factor = cinfo->comp_info[c].v_samp_factor = 1;
      }
      break;
    case 3: jpeg_set_colorspace(cinfo, JCS_CMYK); break;
    default:
      // libjpeg's default for colour input is YCbCr, so plain RGB has to be asked for.
      if (!greyInput) jpeg_set_colorspace(cinfo, JCS_RGB);
      break;
  }
  // TRUE holds the quantization values to 255, which baseline JPEG needs.
  jpeg_set_quality(cinfo, std::clamp(job->quality, 1, 100), TRUE);
  cinfo->dct_method = JDCT_ISLOW;
  cinfo->optimize_coding = FALSE;
  cinfo->restart_interval = 0;
  jpeg_start_compress(cinfo, TRUE);
  const int64_t h = bmp.Height();
  for (int64_t y = 0; y < h; ++y) {
    job->progress->Report(int(y * 100 / h));
    // libjpeg's row type is not const, but the coder only reads the samples.
    JSAMPROW row = const_cast<JSAMPROW>(bmp.Scanline(y));
    if (job->colorKind == 3 && !greyInput) {
      for (int64_t x = 0; x < bmp.Width(); ++x) {
        const uint8_t* p = bmp.Scanline(y) + x * 3;
        RGBToCMYK(TRGB{p[0], p[1], p[2]}, job->cmykRow + x * 4);
      }
      row = job->cmykRow;
    }
    jpeg_write_scanlines(cinfo, &row, 1);
    // An abort is no libjpeg error: the result is true and no exception follows. Without
    // jpeg_finish_compress, the bytes still buffered are not written and the stream has no end
    // marker.
    if (job->progress->Aborted()) {
      jpeg_destroy_compress(cinfo);
      return true;
    }
  }
  jpeg_finish_compress(cinfo);
  jpeg_destroy_compress(cinfo);
  return true;
}

}  // namespace

void JpegEncodeBitmap(const TIEBitmap& bitmap, int quality, int colorKind, ByteStream& stream,
                      ProgressRecord& progress) {
  if (bitmap.PixelFormat() != ie24RGB && bitmap.PixelFormat() != ie8g)
    throw Exception(QStringLiteral("JPEG coding needs a 24-bit or grey bitmap"));
  std::vector<JOCTET> buffer(kBufferSize);
  std::vector<JOCTET> cmykRow(colorKind == 3 ? size_t(bitmap.Width()) * 4 : 0);
  Destination dest{};
  dest.pub.init_destination = initDestination;
  dest.pub.empty_output_buffer = emptyOutputBuffer;
  dest.pub.term_destination = termDestination;
  dest.stream = &stream;
  dest.progress = &progress;
  dest.buffer = buffer.data();
  jpeg_compress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onErrorExit;
  err.pub.output_message = onOutputMessage;
  const Job job{&bitmap, quality, colorKind, &progress, &dest, cmykRow.data()};
  if (!compress(&cinfo, &err, &job))
    throw Exception(QStringLiteral("JPEG error: %1").arg(QString::fromLocal8Bit(err.message)));
}

// Steps from marker to marker by segment length, so an FF DA inside a segment's payload is not
// taken for the scan. Data that breaks the marker chain, or reaches the end marker first, gives
// -1.
int64_t JpegFindSos(const uint8_t* data, int64_t size) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return -1;
  int64_t pos = 2;
  while (pos + 4 <= size) {
    if (data[pos] != 0xFF) return -1;
    const uint8_t marker = data[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA) return pos;
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;  // markers without a segment
      continue;
    }
    if (marker == 0xD9) return -1;
    // The length is big-endian and counts its own two bytes but not the marker: 00 10 is 16, so
    // the next marker lies 18 bytes on. A value under 2 cannot be valid.
    const int64_t length = (int64_t(data[pos + 2]) << 8) | data[pos + 3];
    if (length < 2) return -1;
    pos += 2 + length;
  }
  return -1;
}

namespace {

// Lives in JpegDecodeBlock rather than in the setjmp frames, so rows and result keep their values
// across a jump.
struct DecodeFrame {
  const TJpegDecodeJob* job;
  std::vector<uint8_t>* out;  // sized by the caller once the header is known
  int64_t rows;
  int components;
  TJpegDecodeResult result;
};

// Sizes the output; only called outside the frame that libjpeg may jump to.
bool readHeader(jpeg_decompress_struct* cinfo, ErrorManager* err, DecodeFrame* f) {
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(cinfo);
    f->result = TJpegDecodeResult::Failed;
    return false;
  }
  const TJpegDecodeJob* job = f->job;
  jpeg_create_decompress(cinfo);
  if (job->tables && job->tablesSize > 0) {
    jpeg_mem_src(cinfo, job->tables, (unsigned long)job->tablesSize);
    // FALSE accepts a stream with tables and no image. The tables stay in cinfo and serve the
    // block's own data, read next.
    jpeg_read_header(cinfo, FALSE);
  }
  jpeg_mem_src(cinfo, job->data, (unsigned long)job->size);
  jpeg_read_header(cinfo, TRUE);
  const int comps = cinfo->num_components;
  const bool sizeOk = int64_t(cinfo->image_width) == job->width &&
                      (job->exactHeight ? int64_t(cinfo->image_height) == job->maxHeight
                                        : int64_t(cinfo->image_height) <= job->maxHeight);
  const bool compsOk = job->components ? comps == job->components : (comps == 1 || comps == 3);
  // On a mismatch cinfo is destroyed here; on success it stays alive for decodeRows, which must
  // follow.
  if (!sizeOk || !compsOk || cinfo->image_height == 0) {
    jpeg_destroy_decompress(cinfo);
    f->result = TJpegDecodeResult::Mismatch;
    return false;
  }
  f->components = comps;
  return true;
}

bool decodeRows(jpeg_decompress_struct* cinfo, ErrorManager* err, DecodeFrame* f) {
  if (setjmp(err->jump)) {
    jpeg_destroy_decompress(cinfo);
    f->result = TJpegDecodeResult::Failed;
    return false;
  }
  const TJpegDecodeJob* job = f->job;
  const bool direct = job->rowTargets && f->components != 4;
  // Grey is decoded as grey into the row buffer and spread by us (faster than libjpeg's).
  const bool spread = direct && f->components == 1;
  if (spread) {
    cinfo->out_color_space = JCS_GRAYSCALE;
  } else if (direct) {
    // Overrides libjpeg's guess at the stored colour space, so that the samples are only reordered
    // and not converted from YCbCr.
    if (job->rgbData) cinfo->jpeg_color_space = JCS_RGB;
    cinfo->out_color_space = JCS_EXT_BGR;  // grey is spread by libjpeg
  } else if (f->components == 1) {
    cinfo->out_color_space = JCS_GRAYSCALE;
  } else if (f->components == 4) {
    cinfo->out_color_space = JCS_CMYK;
  } else {
    if (job->rgbData) cinfo->jpeg_color_space = JCS_RGB;
    cinfo->out_color_space = JCS_EXT_BGR;
  }
  jpeg_start_decompress(cinfo);
  // output_components is known only after jpeg_start_decompress. The stride must agree with
  // outComps in JpegDecodeBlock, which sized the buffer.
  const int64_t stride = job->width * cinfo->output_components;
  const int64_t rowsWanted = std::min<int64_t>(cinfo->output_height, job->rowLimit > 0 ? job->rowLimit : job->maxHeight);
  uint8_t* base = f->out->data();
  while (int64_t(cinfo->output_scanline) < rowsWanted) {
    const int64_t line = cinfo->output_scanline;
    JSAMPROW row = spread ? base : direct ? job->rowTargets[line] : base + line * stride;
    if (jpeg_read_scanlines(cinfo, &row, 1) != 1) break;
    if (spread) SpreadGrey(base, job->rowTargets[line], job->width);
    // Updated after each row, so a failure part way still reports the rows that were finished.
    f->rows = cinfo->output_scanline;
  }
  // Rows may be left unread because of the row limit, and jpeg_finish_decompress would raise an
  // error for that.
  jpeg_abort_decompress(cinfo);
  jpeg_destroy_decompress(cinfo);
  return true;
}

}  // namespace

TJpegDecodeResult JpegDecodeBlock(const TJpegDecodeJob& job, std::vector<uint8_t>& out,
                                  int64_t& rows, int& components, std::string& message) {
  rows = 0;
  components = 0;
  jpeg_decompress_struct cinfo{};
  ErrorManager err{};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onErrorExit;
  err.pub.output_message = onOutputMessage;
  DecodeFrame frame{&job, &out, 0, 0, TJpegDecodeResult::Ok};
  if (!job.data || job.size <= 0) {
    message = "empty JPEG data";
    return TJpegDecodeResult::Failed;
  }
  if (!readHeader(&cinfo, &err, &frame)) {
    // Stays empty for a mismatch, as only onErrorExit fills it.
    message = err.message;
    return frame.result;
  }
  // Grey stays grey, colour becomes blue-green-red, CMYK stays CMYK.
  const bool direct = job.rowTargets && frame.components != 4;
  const int outComps = direct ? 3 : frame.components == 1 ? 1 : frame.components == 4 ? 4 : 3;
  // Bounds the buffer as rowsWanted bounds the loop: a frame 100 wide and 20 high with a rowLimit
  // of 16 takes 16 x 100 x 3 = 4800 bytes in colour. Rows that are not reached remain zero.
  const int64_t limit = job.rowLimit > 0 ? job.rowLimit : job.maxHeight;
  if (!direct)
    out.assign(size_t(std::min<int64_t>(cinfo.image_height, limit) * job.width * outComps), 0);
  else if (frame.components == 1)
    out.assign(size_t(job.width), 0);  // one grey row
  frame.components = frame.components == 2 ? 3 : frame.components;
  if (!decodeRows(&cinfo, &err, &frame)) {
    rows = frame.rows;
    message = err.message;
    return frame.result;
  }
  rows = frame.rows;
  components = outComps;
  return TJpegDecodeResult::Ok;
}
