/*
 * Supplies a node type whose Python script posts one prompt to an Ollama server and waits for the
 * whole answer. The constructor copies the script and its interface into the inherited fields; no
 * request is made until the script runs. The script finds its inputs, builds the address, sends
 * the request, and turns a failure into text in `error`, which it repeats on standard error.
 */
#include "predefined/ollama_prompt_node.h"

const char OLLAMA_PROMPT_CODE[] = R"PY(import json
import os
import socket
import sys
import urllib.error
import urllib.request

# Seconds to wait for the answer: below the node run's own limit, so a server
# that accepts but never answers gives a readable error instead of a kill.
REQUEST_TIMEOUT = 25


def _node_input(name, default):
    # An input arrives as a variable of its own (one per upstream output), or
    # in the dictionary `inputs` where the run provides one.
    value = globals().get(name)
    if value in (None, ''):
        given = globals().get('inputs')
        value = given.get(name) if isinstance(given, dict) else None
    return default if value in (None, '') else str(value)


def _generate_url():
    # The server's address as Ollama's own clients read it: OLLAMA_HOST, else the default.
    host = os.environ.get('OLLAMA_HOST', '').strip() or '127.0.0.1:11434'
    scheme = 'http'
    if '://' in host:
        scheme, host = host.split('://', 1)
    host = host.rstrip('/')
    name, sep, port = host.rpartition(':')
    if not sep or not port.isdigit() or name.endswith(':'):
        name, port = host, '11434'
    if name in ('', '0.0.0.0', '[::]'):
        name = '127.0.0.1'
    return f'{scheme}://{name}:{port}/api/generate'


prompt = _node_input('prompt', 'Say hello in one short sentence.')
model = _node_input('model', 'llama3.2')

outputs = globals().get('outputs')
if not isinstance(outputs, dict):
    outputs = {}
outputs['response'] = ''
outputs['model'] = model
outputs['error'] = None

url = _generate_url()
try:
    body = json.dumps({'model': model, 'prompt': prompt, 'stream': False}).encode('utf-8')
    request = urllib.request.Request(url, data=body, method='POST',
                                     headers={'Content-Type': 'application/json'})
    # The local server is reached directly, never through a proxy of the environment.
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(request, timeout=REQUEST_TIMEOUT) as reply:
        answer = json.loads(reply.read().decode('utf-8'))
    outputs['response'] = str(answer.get('response', ''))
    outputs['model'] = str(answer.get('model') or model)
    print(f"Ollama answered with {len(outputs['response'])} characters from {outputs['model']}")
except urllib.error.HTTPError as e:
    try:
        detail = json.loads(e.read().decode('utf-8')).get('error') or e.reason
    except Exception:
        detail = e.reason
    outputs['error'] = f'Ollama refused the request ({e.code}): {detail}'
except urllib.error.URLError as e:
    if isinstance(e.reason, (socket.timeout, TimeoutError)):
        outputs['error'] = f'The Ollama server at {url} did not answer within {REQUEST_TIMEOUT} seconds'
    else:
        outputs['error'] = f'Cannot reach the Ollama server at {url}: {e.reason}. Is it running?'
except (socket.timeout, TimeoutError):
    outputs['error'] = f'The Ollama server at {url} did not answer within {REQUEST_TIMEOUT} seconds'
except Exception as e:
    outputs['error'] = f'Ollama request failed: {e}'

# On standard error as well, so that the run counts the node as failed.
if outputs['error']:
    print(outputs['error'], file=sys.stderr)
)PY";

OllamaPromptNode::OllamaPromptNode()
{
    name = QStringLiteral("Ollama Prompt");
    description = QStringLiteral("Sends a prompt to the local Ollama server and outputs its answer");
    code = QString::fromUtf8(OLLAMA_PROMPT_CODE);
    // The script looks these names up literally, so a rename must be made in both places.
    inputs = {QStringLiteral("prompt"), QStringLiteral("model")};
    // Until a run, `model` is empty; the script sets it to the requested name, then to the one the
    // server reports.
    outputs = JsonObject{{QStringLiteral("response"), QString()},
                         {QStringLiteral("model"), QString()},
                         {QStringLiteral("error"), JsonValue()}};
}
