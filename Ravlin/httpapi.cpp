/*
 * Creates the library's HTTP objects and hands each to its caller through an interface pointer.
 * The factory methods pick the class to build and leave the reference counting and the report of
 * failed allocation to HandOut, which works because the objects are made with a new that answers
 * null.
 */
#include "Ravlin/message/httpapi.h"

#include "Ravlin/http/httpacceptor.h"
#include "Ravlin/http/httpclient.h"
#include "Ravlin/http/httpclientviaproxy.h"
#include "Ravlin/http/httpfilegetimp.h"
#include "Tesmor/log.h"
#include "Tesmor/smartpointer.h"

#include <new>

namespace {

// The smart pointer takes a reference and Detach passes it on without releasing it, so the caller
// owns exactly one. Without an object aOut is left as it was.
template <class Interface, class Object>
int HandOut(Interface*& aOut, Object* aObject) {
    if (!aObject)
        return RV_ERROR_OUT_OF_MEMORY;
    aOut = CSmartPointerT<Interface>(aObject).Detach();
    return RV_OK;
}

} // namespace

CHttpManager* CHttpManager::Instance() {
    static CHttpManager s_manager;
    return &s_manager;
}

int CHttpManager::Client(IHttpClient*& aClient, CHttpUrl* inURL, DWORD aFlags) {
    LOG_ASSERT_RETURN(inURL, RV_ERROR_INVALID_ARG);
    if ((aFlags & HTTP_CLIENT_PROXY_FALLBACK) && inURL->GetScheme() == CHttpUrl::s_schemeHttp)
        return HandOut(aClient, new (std::nothrow) CHttpClientViaProxy(*inURL));
    return HandOut(aClient, new (std::nothrow) CHttpClient(*inURL));
}

int CHttpManager::CreateHttpClientViaProxy(IHttpClient*& aClient, CHttpUrl* inURL, CHttpProxyInfo* inProxy) {
    LOG_ASSERT_RETURN(inURL && inProxy, RV_ERROR_INVALID_ARG);
    return HandOut(aClient, new (std::nothrow) CHttpClient(*inURL, inProxy));
}

int CHttpManager::Server(IHttpAcceptor*& aAcceptor, DWORD /*aReserved*/, ThreadStrategy aStrategy) {
    return HandOut(aAcceptor, new (std::nothrow) CHttpAcceptor(aStrategy));
}

int CHttpManager::Url(CHttpUrl*& aUrl, const CStringWrapper& aText) {
    const CSmartPointerT<CHttpUrl> url(new (std::nothrow) CHttpUrl);
    // A null url skips the parsing and lets HandOut report the lack of memory. The local pointer
    // keeps its own reference, which frees the object when the text is refused.
    if (url && !url->Initialize(aText))
        return RV_ERROR_FAILURE;
    return HandOut(aUrl, url.Get());
}

IHttpGetFile::IHttpGetFile() = default;
IHttpGetFile::IHttpGetFile(const IHttpGetFile&) = default;
IHttpGetFile& IHttpGetFile::operator=(const IHttpGetFile&) = default;

IHttpGetFile* CreateHttpGetFile() {
    return CSmartPointerT<IHttpGetFile>(new (std::nothrow) CHttpGetFile).Detach();
}
