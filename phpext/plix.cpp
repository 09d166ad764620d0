// The plix PHP extension: plix_inject_cb(filename, closure) names one file, and the engine's AST hook rewrites the
// first top-level `return EXPR;` of that file into `return $GLOBALS['__plix_closure'](EXPR);`.

extern "C" {
#include "php.h"
#include "ext/standard/info.h"
#include "main/fopen_wrappers.h"
#include "Zend/zend_ast.h"
}

#include <cstring>

#include "platform/net/SocketOwner.h"

namespace {

// Engines from 8.2 on compare expanded paths; the older builds compare the names as given.
#if ZEND_MODULE_API_NO >= 20220829
constexpr bool kExpandPaths = true;
#else
constexpr bool kExpandPaths = false;
#endif

// Names copied as given are cut to this many bytes, as the older builds have always done.
constexpr size_t kUnexpandedNameLimit = 1023;

// expand_filepath writes up to MAXPATHLEN bytes, so every buffer it fills has that size.
// Process-wide: one PHP process runs one request at a time, and the target outlives requests.
char targetPath[MAXPATHLEN];

zend_ast_process_t previousAstProcess = nullptr;

constexpr char kGlobalsName[] = "GLOBALS";
constexpr char kClosureName[] = "__plix_closure";

zend_ast* createStringLeaf(const char* text, size_t length, uint32_t lineno) {
    zval value;
    ZVAL_STR(&value, zend_string_init(text, length, 0));
    return zend_ast_create_zval_with_lineno(&value, lineno);
}

}  // namespace

// Builds $GLOBALS['__plix_closure'](expr); the nodes carry the return's line so that errors point at it.
static zend_ast* create_global_closure_call_ast(zend_ast* expr, uint32_t lineno) {
    zend_ast* name = createStringLeaf(kGlobalsName, sizeof kGlobalsName - 1, lineno);
    zend_ast* globals = zend_ast_create(ZEND_AST_VAR, name);
    zend_ast* key = createStringLeaf(kClosureName, sizeof kClosureName - 1, lineno);
    zend_ast* dim = zend_ast_create(ZEND_AST_DIM, globals, key);
    zend_ast* args = zend_ast_create_list(1, ZEND_AST_ARG_LIST, expr);
    zend_ast* call = zend_ast_create(ZEND_AST_CALL, dim, args);
    dim->lineno = lineno;
    args->lineno = lineno;
    call->lineno = lineno;
    return call;
}

static void imjectcb_ast_process_file(zend_ast* ast) {
    if (ast == nullptr || ast->kind != ZEND_AST_STMT_LIST) {
        return;
    }
    zend_string* compiled = zend_get_compiled_filename();
    if (compiled == nullptr) {
        return;
    }
    const char* name = ZSTR_VAL(compiled);
    [[maybe_unused]] char expanded[MAXPATHLEN];
    if constexpr (kExpandPaths) {
        if (expand_filepath(name, expanded) == nullptr) {
            return;
        }
        name = expanded;
    }
    if (std::strcmp(name, targetPath) != 0) {
        return;
    }

    zend_ast_list* list = zend_ast_get_list(ast);
    zend_ast* ret = nullptr;
    for (uint32_t i = 0; i < list->children; ++i) {
        zend_ast* child = list->child[i];
        if (child != nullptr && child->kind == ZEND_AST_RETURN) {
            ret = child;
            break;
        }
    }
    // A bare `return;` stays as it is: the call is never built with an empty argument slot.
    if (ret == nullptr || ret->child[0] == nullptr) {
        return;
    }
    ret->child[0] = create_global_closure_call_ast(ret->child[0], zend_ast_get_lineno(ret));
}

// Another extension's hook stays in force: it runs after ours and sees the rewritten tree.
static void imjectcb_ast_process(zend_ast* ast) {
    imjectcb_ast_process_file(ast);
    if (previousAstProcess != nullptr) {
        previousAstProcess(ast);
    }
}

static bool storeTarget(const char* filename) {
    if constexpr (kExpandPaths) {
        char expanded[MAXPATHLEN];
        if (expand_filepath(filename, expanded) == nullptr) {
            return false;
        }
        std::memcpy(targetPath, expanded, std::strlen(expanded) + 1);
    } else {
        size_t length = std::strlen(filename);
        if (length > kUnexpandedNameLimit) {
            length = kUnexpandedNameLimit;
        }
        std::memcpy(targetPath, filename, length);
        targetPath[length] = '\0';
    }
    return true;
}

PHP_FUNCTION(plix_inject_cb) {
    char* filename = nullptr;
    size_t filenameLength = 0;
    zval* closure = nullptr;

    // A path argument: a name with a NUL byte is refused rather than silently cut at the NUL.
    ZEND_PARSE_PARAMETERS_START(2, 2)
        Z_PARAM_PATH(filename, filenameLength)
        Z_PARAM_ZVAL(closure)
    ZEND_PARSE_PARAMETERS_END();
    (void)filenameLength;

    if (!storeTarget(filename)) {
        zend_error(E_WARNING, "No such file or directory");
        return;
    }
    Z_TRY_ADDREF_P(closure);
    // _ind: a global that the main script holds as a compiled variable is assigned in place.
    zend_hash_str_update_ind(&EG(symbol_table), kClosureName, sizeof kClosureName - 1, closure);
    RETURN_NULL();
}

ZEND_BEGIN_ARG_INFO_EX(arginfo_plix_inject_cb, 0, 0, 2)
    ZEND_ARG_TYPE_INFO(0, filename, IS_STRING, 0)
    ZEND_ARG_INFO(0, closure)
ZEND_END_ARG_INFO()

// plix_peer_is_own_user(stream): whether the other end of a connected loopback TCP stream belongs to this
// process's user, as the kernel knows it. The dump loader asks it before it posts to the application.
PHP_FUNCTION(plix_peer_is_own_user) {
    zval* resource;
    ZEND_PARSE_PARAMETERS_START(1, 1)
    Z_PARAM_RESOURCE(resource)
    ZEND_PARSE_PARAMETERS_END();
    php_stream* stream;
    php_stream_from_zval(stream, resource);
    int fd = -1;
    if (php_stream_cast(stream, PHP_STREAM_AS_SOCKETD, reinterpret_cast<void**>(&fd), 0) != SUCCESS || fd < 0) {
        RETURN_FALSE;
    }
    RETURN_BOOL(platform::net::connectedServerIsOwnUser(fd));
}

ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_plix_peer_is_own_user, 0, 1, _IS_BOOL, 0)
    ZEND_ARG_INFO(0, stream)
ZEND_END_ARG_INFO()

static const zend_function_entry plix_functions[] = {
    PHP_FE(plix_inject_cb, arginfo_plix_inject_cb)
    PHP_FE(plix_peer_is_own_user, arginfo_plix_peer_is_own_user)
    PHP_FE_END
};

PHP_MINIT_FUNCTION(plix) {
    previousAstProcess = zend_ast_process;
    zend_ast_process = imjectcb_ast_process;
    return SUCCESS;
}

PHP_MSHUTDOWN_FUNCTION(plix) {
    // Hand the hook back only while it is still ours; a later extension may have chained onto it.
    if (zend_ast_process == imjectcb_ast_process) {
        zend_ast_process = previousAstProcess;
    }
    return SUCCESS;
}

PHP_RINIT_FUNCTION(plix) {
    return SUCCESS;
}

PHP_RSHUTDOWN_FUNCTION(plix) {
    return SUCCESS;
}

PHP_MINFO_FUNCTION(plix) {
    php_info_print_table_start();
    php_info_print_table_header(2, "Plix support", "enabled");
    php_info_print_table_end();
}

extern "C" {

zend_module_entry plix_module_entry = {
    STANDARD_MODULE_HEADER,
    "plix",
    plix_functions,
    PHP_MINIT(plix),
    PHP_MSHUTDOWN(plix),
    PHP_RINIT(plix),
    PHP_RSHUTDOWN(plix),
    PHP_MINFO(plix),
    "1.0.0",
    STANDARD_MODULE_PROPERTIES,
};

}  // extern "C"

ZEND_GET_MODULE(plix)
