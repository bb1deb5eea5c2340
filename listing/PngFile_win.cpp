// PNG files through the system's imaging component (WIC), in memory. Its encoder and converter
// are asked for 32-bit BGRA, which every version of it knows; the pixels are swapped to RGBA.
#include <objidl.h>
#include <wincodec.h>
#include <windows.h>

#include <memory>
#include <utility>

#include "listing/PngFile.h"
#include "platform/files/SystemError.h"

namespace zuv::listing {

namespace {

constexpr const char* kCantMake = "can't make the PNG file";

struct ComRelease {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <class T>
using ComPtr = std::unique_ptr<T, ComRelease>;

// The out parameter of a call that hands over a COM interface: the owner takes it once the
// call's full expression ends, whether the call succeeded or not.
template <class T>
class Into {
 public:
  explicit Into(ComPtr<T>& owner) : owner_(owner) {}
  Into(const Into&) = delete;
  Into& operator=(const Into&) = delete;
  Into(Into&&) = delete;
  Into& operator=(Into&&) = delete;
  ~Into() { owner_.reset(raw_); }
  operator T**() { return &raw_; }                               // NOLINT: an out parameter
  operator void**() { return reinterpret_cast<void**>(&raw_); }  // NOLINT: an out parameter

 private:
  ComPtr<T>& owner_;
  T* raw_ = nullptr;
};

// COM on this thread while it lives. A thread already in an apartment of the other kind (a
// window's thread) is used as it is, and left so.
class ComApartment {
 public:
  ComApartment() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ComApartment(ComApartment&&) = delete;
  ComApartment& operator=(ComApartment&&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(result_)) CoUninitialize();  // S_OK and S_FALSE both count one more use
  }
  HRESULT Result() const { return result_ == RPC_E_CHANGED_MODE ? S_OK : result_; }

 private:
  HRESULT result_;
};

std::string Reason(HRESULT result) {
  return platform::ErrorCodeText(static_cast<unsigned long>(result));
}

ComPtr<IWICImagingFactory> Factory(HRESULT& result) {
  ComPtr<IWICImagingFactory> factory;
  result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                            IID_IWICImagingFactory, Into(factory));
  return factory;
}

// BGRA to RGBA and back: the same swap of the first and third byte of each pixel.
void SwapRedAndBlue(std::vector<std::uint8_t>& pixels) {
  for (std::size_t i = 0; i + 3 < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);
}

Status EncodeInto(IWICImagingFactory& factory, IStream& stream, const Picture& picture) {
  ComPtr<IWICBitmapEncoder> encoder;
  HRESULT result = factory.CreateEncoder(GUID_ContainerFormatPng, nullptr, Into(encoder));
  if (SUCCEEDED(result)) result = encoder->Initialize(&stream, WICBitmapEncoderNoCache);
  ComPtr<IWICBitmapFrameEncode> frame;
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(Into(frame), nullptr);
  if (SUCCEEDED(result)) result = frame->Initialize(nullptr);
  const UINT width = static_cast<UINT>(picture.width);
  const UINT height = static_cast<UINT>(picture.height);
  if (SUCCEEDED(result)) result = frame->SetSize(width, height);
  WICPixelFormatGUID format = GUID_WICPixelFormat32bppBGRA;
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  if (FAILED(result)) return Status::Error(kCantMake, Reason(result));
  if (format != GUID_WICPixelFormat32bppBGRA)
    return Status::Error(kCantMake, "the PNG encoder takes no 32-bit BGRA pixels");
  std::vector<std::uint8_t> bgra = picture.rgba;
  SwapRedAndBlue(bgra);
  result = frame->WritePixels(height, width * 4, static_cast<UINT>(bgra.size()), bgra.data());
  if (SUCCEEDED(result)) result = frame->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  if (FAILED(result)) return Status::Error(kCantMake, Reason(result));
  return Status::Ok();
}

// The bytes written to a stream over memory of its own.
Result<std::vector<std::uint8_t>> StreamBytes(IStream& stream) {
  STATSTG stat{};
  HGLOBAL memory = nullptr;
  HRESULT result = stream.Stat(&stat, STATFLAG_NONAME);
  if (SUCCEEDED(result)) result = GetHGlobalFromStream(&stream, &memory);
  if (FAILED(result)) return Result<std::vector<std::uint8_t>>::Error(kCantMake, Reason(result));
  const auto* start = static_cast<const std::uint8_t*>(GlobalLock(memory));
  if (!start) return Result<std::vector<std::uint8_t>>::Error(kCantMake, platform::LastErrorText());
  std::vector<std::uint8_t> file(start, start + stat.cbSize.QuadPart);
  GlobalUnlock(memory);
  return file;
}

}  // namespace

Result<std::vector<std::uint8_t>> EncodePng(const Picture& picture) {
  using Bytes = Result<std::vector<std::uint8_t>>;
  if (picture.width <= 0 || picture.height <= 0 ||
      picture.rgba.size() !=
          static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height) * 4) {
    return Bytes::Error(kCantMake, "the picture has no pixels, or not as many as its size");
  }
  const ComApartment apartment;
  HRESULT result = apartment.Result();
  ComPtr<IWICImagingFactory> factory;
  if (SUCCEEDED(result)) factory = Factory(result);
  ComPtr<IStream> stream;
  if (SUCCEEDED(result)) result = CreateStreamOnHGlobal(nullptr, TRUE, Into(stream));
  if (FAILED(result)) return Bytes::Error(kCantMake, Reason(result));
  const Status encoded = EncodeInto(*factory, *stream, picture);
  if (!encoded.IsOk()) return encoded;
  return StreamBytes(*stream);
}

Result<Picture> DecodePng(const std::vector<std::uint8_t>& file) {
  const ComApartment apartment;
  HRESULT result = apartment.Result();
  ComPtr<IWICImagingFactory> factory;
  if (SUCCEEDED(result)) factory = Factory(result);
  ComPtr<IWICStream> stream;
  if (SUCCEEDED(result)) result = factory->CreateStream(Into(stream));
  if (FAILED(result)) return Result<Picture>::Error("can't read the PNG file", Reason(result));

  // The stream reads the caller's bytes where they are.
  std::uint8_t none = 0;
  result =
      stream->InitializeFromMemory(file.empty() ? &none : const_cast<std::uint8_t*>(file.data()),
                                   static_cast<DWORD>(file.size()));
  ComPtr<IWICBitmapDecoder> decoder;
  if (SUCCEEDED(result))
    result = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, Into(decoder));
  if (SUCCEEDED(result)) result = decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand);
  ComPtr<IWICBitmapFrameDecode> frame;
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, Into(frame));
  if (FAILED(result)) return Result<Picture>::Error("not a PNG file", Reason(result));

  ComPtr<IWICFormatConverter> converter;
  result = factory->CreateFormatConverter(Into(converter));
  if (SUCCEEDED(result)) {
    result =
        converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                              nullptr, 0.0, WICBitmapPaletteTypeCustom);
  }
  UINT width = 0;
  UINT height = 0;
  if (SUCCEEDED(result)) result = converter->GetSize(&width, &height);
  if (FAILED(result)) return Result<Picture>::Error("can't read the PNG file", Reason(result));
  Picture picture;
  picture.width = static_cast<int>(width);
  picture.height = static_cast<int>(height);
  picture.rgba.resize(std::size_t{width} * height * 4);
  result = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(picture.rgba.size()),
                                 picture.rgba.data());
  if (FAILED(result)) return Result<Picture>::Error("not a whole PNG file", Reason(result));
  SwapRedAndBlue(picture.rgba);
  return picture;
}

}  // namespace zuv::listing
